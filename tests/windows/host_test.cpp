// The Windows host under Wine, started the way a browser starts it: with
// pipes made by CreatePipe, so that PeekNamedPipe works on its input.
#include <gtest/gtest.h>
#include <windows.h>

#include "host_sandbox.h"

namespace {

using namespace testing_support;

class WindowsHost : public ::testing::Test {
protected:
    HostSandbox sandbox{builtHost(), kHostName};
};

TEST_F(WindowsHost, HandshakeCarriesTheVersionFromTheVersionResource) {
    Session session = runSession(sandbox, {});
    EXPECT_EQ(session.messages, (Messages{kVersionMessage, kLibraryRequest}));
    writeFile(sandbox.path("OLMEX.dll"), "x");
    session = runSession(sandbox, {});
    EXPECT_EQ(session.messages,
              (std::vector<std::string>{
                  kVersionMessage, std::string("{\"topic\":\"status\", \"code\":\"0\", \"data\":\"") +
                                       QUORVANE_VERSION_TEXT + "\"}"}));
}

// A running executable's file cannot be replaced, but it can be renamed
// aside and another file put in its place: the host goes on reporting the
// version of its own image.
TEST_F(WindowsHost, AHostWhoseFileWasReplacedKeepsItsVersion) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->readMessage(), kVersionMessage);
    EXPECT_EQ(host->readMessage(), kLibraryRequest);
    // A program without version information takes the host's name.
    const std::string aside = sandbox.path("renamed-aside.exe");
    ASSERT_TRUE(MoveFileExA(sandbox.executable().c_str(), aside.c_str(), 0)) << GetLastError();
    fs::copy_file(testExecutableFolder() / "nm-client.exe", sandbox.executable());
    host->send(updateFrame("updateDLL", "hello"));
    EXPECT_EQ(host->readMessage(), kStatusWithVersion);
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

TEST_F(WindowsHost, PongGoesOutByteForByte) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    ASSERT_EQ(host->readMessage(), kVersionMessage);
    host->readMessage();
    host->send(kPing);
    auto data = host->readEnvelope();
    auto terminator = host->readEnvelope();
    ASSERT_TRUE(data && terminator);
    EXPECT_EQ(data->length, 31);
    EXPECT_EQ(data->body, "{\"data\":\"{\\\"topic\\\":\\\"pong\\\"}\"}");
    EXPECT_EQ(terminator->length, 11);
    EXPECT_EQ(terminator->body, "{\"data\":\"\"}");
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

TEST_F(WindowsHost, TheRunEndsWhenTheInputPipeClosesAndTheLogUsesCrLf) {
    const Session session = runSession(sandbox, {kPing, R"({"JSONCommand":"PING"})"});
    EXPECT_EQ(session.exitCode, 0);
    EXPECT_EQ(session.messages.size(), 4u);
    EXPECT_EQ(session.log, (std::vector<std::string>{"Started", "Location: " + sandbox.executable(),
                                                     "With command: 1", kPing,
                                                     R"({"JSONCommand":"PING"})", "Exit"}));
    const std::string text = sandbox.logText();
    EXPECT_EQ(text.substr(text.size() - 6), "Exit\r\n");
    EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1) << "every line ends in CR LF";
}

// An idle host waits for its input; what arrives or ends while it waits is
// taken at once.
TEST_F(WindowsHost, FramesThatArriveWhileTheHostWaitsAreAnswered) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    for (int round = 0; round < 3; ++round) {
        Sleep(200);
        host->send(kPing);
        EXPECT_EQ(host->readMessage(), kPong) << "round " << round;
    }
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

TEST_F(WindowsHost, InputThatEndsWhileTheHostWaitsEndsTheRun) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    Sleep(200);
    host->closeInput();
    EXPECT_EQ(host->readAllMessages(), Messages{});
    EXPECT_EQ(host->wait(), 0);
    EXPECT_EQ(sandbox.log(), (std::vector<std::string>{"Started", "Location: " + sandbox.executable(),
                                                       "With command: 1", "Exit"}));
}

// Through a message-mode pipe the host's reader meets what a byte pipe under
// Wine never gives it: an empty message is a read of 0 bytes, and a message
// longer than one read fails it with ERROR_MORE_DATA after delivering part
// of it. Neither ends the run or loses a byte.
TEST_F(WindowsHost, EmptyMessagesAndMessagesLongerThanOneReadLoseNothing) {
    auto options = sandbox.options({"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
    options.inputIsMessagePipe = true;
    nmclient::HostProcess host;
    ASSERT_TRUE(host.start(options));
    host.readMessage();
    host.readMessage();

    const std::string ping = nmclient::frame(kPing);
    for (const std::string& message : {std::string(), ping.substr(0, 3), std::string(), ping.substr(3)})
        ASSERT_TRUE(host.write(message));
    EXPECT_EQ(host.readMessage(), kPong) << "a frame cut by empty messages";

    // Three reads' worth (the reader asks for at most 1 MiB at a time) and a
    // frame after it, in one message.
    const std::string padded = R"({"JSONCommand":"ping","pad":")" + std::string(3u << 20, 'p') + R"("})";
    ASSERT_TRUE(host.write(nmclient::frame(padded) + ping));
    EXPECT_EQ(host.readMessage(), kPong);
    EXPECT_EQ(host.readMessage(), kPong);

    host.closeInput();
    EXPECT_EQ(host.readAllMessages(), Messages{});
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(sandbox.log().back(), "Exit");
}

// A running host keeps its log open, so that another process that finds the
// log over its size cannot delete it: it empties it instead, and both
// processes' later entries are in it.
TEST_F(WindowsHost, AnOversizedLogThatTheRunningHostKeepsOpenIsEmptiedByTheNextProcess) {
    const std::string later = R"({"JSONCommand":"ping","after":"removal"})";
    ASSERT_NO_FATAL_FAILURE(runWhileAnotherProcessFindsTheLogOversized(sandbox, "\r\n", later));
    EXPECT_EQ(sandbox.log(), (std::vector<std::string>{"Started", "Location: " + sandbox.executable(),
                                                       "With command: 0", "Exit", later, "Exit"}));
}

// Pipes are slow under Wine (about 0.6 ms a ping): a fifth of the Linux
// test's pings, whose entries would still fill the log's limit a hundred
// times over.
TEST_F(WindowsHost, TwentyThousandPingsAreAllAnsweredAndLeaveALogUnderTwiceItsLimit) {
    EXPECT_LT(logSizeAfterPings(sandbox, 20000, 495), 2u * 102400u);
    EXPECT_EQ(sandbox.log().back(), "Exit");
}

TEST_F(WindowsHost, ADryRunLogsItsLinesAndExitsWithZero) {
    nmclient::HostProcess host;
    auto options = sandbox.options({"--test"});
    ASSERT_TRUE(host.start(options));
    EXPECT_EQ(host.readAllMessages(), std::vector<std::string>{});
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(sandbox.log(), (std::vector<std::string>{"Started", "Location: " + sandbox.executable(),
                                                       "With command: 0", "Exit"}));
}

}  // namespace
