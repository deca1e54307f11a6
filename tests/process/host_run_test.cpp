// The host as a browser starts it: a copy of the executable in a folder of
// its own, talked to over pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "host_sandbox.h"

namespace {

using namespace testing_support;

class HostRun : public ::testing::Test {
protected:
    HostSandbox sandbox{QUORVANE_HOST_EXE, kHostName};
};

// What lies under the library's name beside the executable, and the second
// message of the handshake: status 0 with the version, or a request for it.
enum class LibraryFile { Present, Missing, Folder };

struct HandshakeCase {
    LibraryFile library;
    std::string second;
};

void PrintTo(const HandshakeCase& c, std::ostream* out) {
    *out << (c.library == LibraryFile::Present   ? "library file"
             : c.library == LibraryFile::Missing ? "no library file"
                                                 : "a folder named like the library");
}

class Handshake : public HostRun, public ::testing::WithParamInterface<HandshakeCase> {};

// A file named like the library, whatever it holds, is enough for status 0. A folder of that name
// counts as no library, so the host asks for it as it does when nothing is there.
TEST_P(Handshake, SendsTheVersionThenTheStatusOrAsksForTheLibrary) {
    if (GetParam().library == LibraryFile::Present)
        writeFile(sandbox.path("OLMEX.dll"), "not really a library");
    if (GetParam().library == LibraryFile::Folder) fs::create_directory(sandbox.path("OLMEX.dll"));
    // No frames are sent, so the session holds only the two handshake messages before the input
    // ends and the host exits with 0.
    const Session session = runSession(sandbox, {});
    EXPECT_EQ(session.messages, (Messages{kVersionMessage, GetParam().second}));
    EXPECT_EQ(session.exitCode, 0);
}

// Three cases, one per LibraryFile value. The expected second message is kStatusWithVersion only
// when a real file is present.
INSTANTIATE_TEST_SUITE_P(LibraryFiles, Handshake,
                         ::testing::Values(HandshakeCase{LibraryFile::Present, kStatusWithVersion},
                                           HandshakeCase{LibraryFile::Missing, kLibraryRequest},
                                           HandshakeCase{LibraryFile::Folder, kLibraryRequest}),
                         testing_support::PrintedCaseName());

// The log runs in a fixed order: start, the executable's own path, the command number, each
// frame's text, then "Exit".
TEST_F(HostRun, ALogOfTheWholeRunFromStartedToExit) {
    const Session session = runSession(sandbox, {kPing});
    EXPECT_EQ(session.log, (std::vector<std::string>{"Started", "Location: " + sandbox.executable(),
                                                     "With command: 1", kPing, "Exit"}));
}

// A vendor who keeps what extensions send out of the log builds the host
// with QUORVANE_LOG_FRAME_CONTENTS=OFF: each frame is logged by its length,
// with the name of a command the host answers itself, and nothing else of it.
TEST(HostRunWithoutFrameContents, LogsEachFramesLengthAndHostCommandOnly) {
    // A second build of the host, made in its own build folder with frame contents kept out of the
    // log, copied into a sandbox of its own.
    const HostSandbox sandbox(QUORVANE_BUILD_DIR "/no-frame-contents/quorvane-chrome-plugin.exe", kHostName);
    fs::copy_file(sampleLibrary(), sandbox.path("OLMEX.dll"));
    const std::string secret = "secret-4711";
    // Each frame carries the secret outside its command name. The last check can then show that no
    // part of a frame body reached the log.
    const std::string version = R"({"JSONCommand":"setAddonVersion","v":")" + secret + "\"}";
    const std::string forLibrary = R"({"sample":"echo","t":")" + secret + "\"}";
    // The command name itself is the secret. The host does not answer this command itself, so the
    // expected log line names no command, and naming it would leak the secret.
    const std::string ownCommand = R"({"JSONCommand":")" + secret + "\"}";
    const std::string ping = R"({"JSONCommand":"PING","t":")" + secret + "\"}";
    const Session session = runSession(sandbox, {version, forLibrary, ownCommand, ping});
    // The pong proves the frames after the handshake were all read through to the last one.
    EXPECT_EQ(afterHandshake(session).back(), kPong);
    // The expected log line is built from the frame's byte count. For the ping,
    // {"JSONCommand":"PING","t":"secret-4711"} is 40 bytes, giving "Frame: 40 bytes, command
    // ping". The command name is logged in lower case whatever the frame's spelling.
    const auto frame = [](const std::string& text, const std::string& command) {
        return "Frame: " + std::to_string(text.size()) + " bytes" + command;
    };
    std::vector<std::string> frames;
    // Only lines that start with "Frame: " are kept, so the start, location and exit lines do not
    // take part in the comparison.
    for (const std::string& entry : session.log)
        if (entry.compare(0, 7, "Frame: ") == 0) frames.push_back(entry);
    EXPECT_EQ(frames, (std::vector<std::string>{frame(version, ", command setAddonVersion"),
                                                frame(forLibrary, ""), frame(ownCommand, ""),
                                                frame(ping, ", command ping")}));
    EXPECT_EQ(sandbox.logText().find(secret), std::string::npos) << sandbox.logText();
}

// Standard input that is not a pipe cannot be peeked at: the run ends right
// after the handshake, without reading anything.
TEST_F(HostRun, InputFromTheNullDeviceOrAFileEndsTheRunAfterTheHandshake) {
    // The file holds a ping frame that would be answered with a pong if the host read it. Its
    // absence from the output and the log is the proof that nothing was read.
    writeFile(sandbox.path("frames.bin"), nmclient::frame(kPing));
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "a file" : "the null device");
        // Both passes share the sandbox. Removing the log makes each pass's whole-log comparison
        // see only its own run.
        fs::remove(sandbox.path("native-quorvane.log"));
        nmclient::HostProcess host;
        auto options = sandbox.options({"chrome-extension://a/"});
        // The null-device pass gets its input from the client. The file pass gets its input from
        // the shell's redirection.
        options.inputIsNull = !fromFile;
        if (fromFile) {
            // The client has no file option; let a shell make the redirection.
            options.arguments = {"-c", "exec \"$0\" chrome-extension://a/ < frames.bin",
                                 sandbox.executable()};
            options.executable = "/bin/sh";
        }
        ASSERT_TRUE(host.start(options));
        // Only the handshake comes out; the ping in the file gets no pong.
        EXPECT_EQ(host.readAllMessages(), (Messages{kVersionMessage, kLibraryRequest}));
        EXPECT_EQ(host.wait(), 0);
        // Unlike a piped run, no frame line appears between the command number and "Exit".
        EXPECT_EQ(sandbox.log(),
                  (std::vector<std::string>{"Started", "Location: " + sandbox.executable(),
                                            "With command: 1", "Exit"}));
    }
}

TEST_F(HostRun, FramesWrittenAtOnceAreAllProcessed) {
    // All three frames go out in one write. Each must still get its own pong, in order.
    const Session session = runSession(sandbox, {kPing, R"({"JSONCommand":"PING"})", kPing});
    EXPECT_EQ(session.messages,
              (Messages{kVersionMessage, kLibraryRequest, kPong, kPong, kPong}));
}

TEST_F(HostRun, AFrameArrivingOneByteAtATimeIsReadWhole) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    ASSERT_EQ(host->readMessage(), kVersionMessage);
    ASSERT_EQ(host->readMessage(), kLibraryRequest);
    // Writing the frame one byte at a time, 2 ms apart, makes the host see short reads of both the
    // length prefix and the body. It must join them before answering.
    for (char byte : nmclient::frame(kPing)) {
        host->write(std::string(1, byte));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(host->readMessage(), kPong);
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

TEST_F(HostRun, TheFrameIsLoggedBeforeItIsAnswered) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    // The odd case in "pInG" and the extra field still earn a pong. The log is read only after the
    // pong arrives, so finding the exact text there shows it was written before the answer.
    const std::string ping = R"({"JSONCommand":"pInG", "n":1})";
    host->send(ping);
    ASSERT_EQ(host->readMessage(), kPong);
    EXPECT_TRUE(contains(sandbox.log(), ping)) << sandbox.logText();
    host->closeInput();
    host->wait();
}

// Each frame for the library tries to load it again, and each failure is
// told to the extension.
TEST_F(HostRun, FramesThatAreNoCommandGetALoadFailureWhileTheLibraryCannotLoad) {
    const Session session = runSession(
        sandbox, {R"({"JSONCommand": "ping"})", R"({"JSONCommand":"setAddonVersion","b":"Firefox"})",
                  R"({"JSONCommand":"")" + std::string(260, 'p') + "\"}", kPing});
    // Four frames get three answers after the handshake. Asserting the count first keeps the
    // indexing below within the vector.
    ASSERT_EQ(session.messages.size(), 5u) << session.errorText;
    EXPECT_EQ(session.messages[0], kVersionMessage);
    EXPECT_EQ(session.messages[1], kLibraryRequest);
    // value_or gives an empty topic when the message does not parse, so the check fails instead of
    // the test throwing.
    EXPECT_EQ(parseTopicMessage(session.messages[2]).value_or(TopicMessage{}).topic, "libraryLoadFailed");
    EXPECT_EQ(session.messages[3], session.messages[2]);
    EXPECT_EQ(session.messages[4], kPong);
    EXPECT_EQ(session.exitCode, 0);
}

// Only a person starts the host with a terminal on standard input, browsers
// never do: a misspelt option, or a browser's command line typed by hand.
// Frames would only garble the terminal; the person is told what this is.
TEST_F(HostRun, APersonAtATerminalIsToldWhatThisIsAndGetsNoFrame) {
    // The master side of a new pseudo-terminal. grantpt and unlockpt must both succeed before the
    // slave named by ptsname can be opened as the host's input. The master stays open for the
    // whole loop and is closed at the end.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string terminalPath = ptsname(terminal);
    const std::string hint = kHostName +
                             ": this is the native-messaging host of the Quorvane browser extension; a "
                             "browser starts it and talks to it through pipes, not a terminal. See " +
                             kHostName + " --help.\n";
    // A help option, a Chrome origin and a Firefox manifest path with an add-on id. All three get
    // the same hint and exit code 2, and the log still shows command 1, so the terminal check
    // comes before the arguments are acted on.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"-h"},
                                               {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"},
                                               {"/home/u/manifest.json", "addon@example.com"}}) {
        SCOPED_TRACE(arguments.front());
        fs::remove(sandbox.path("native-quorvane.log"));
        nmclient::HostProcess host;
        auto options = sandbox.options(arguments);
        options.inputPath = terminalPath;
        ASSERT_TRUE(host.start(options));
        // Standard output stays empty: no handshake frame reaches the terminal.
        EXPECT_EQ(host.readAllOutput(), "");
        EXPECT_EQ(host.wait(), 2);
        EXPECT_EQ(host.errorText(), hint);
        EXPECT_EQ(sandbox.log(), (std::vector<std::string>{"Started", "Location: " + sandbox.executable(),
                                                           "With command: 1",
                                                           "Standard input is a terminal: no host run",
                                                           "Exit"}));
    }
    close(terminal);
}

TEST_F(HostRun, ClosingTheInputMidFrameEndsTheRunCleanly) {
    // The first 9 bytes of a ping frame are its four-byte length prefix plus the first five bytes
    // of its body.
    const std::string cut = nmclient::frame(kPing).substr(0, 9);
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    // One whole frame, then the cut one. The whole frame is answered, and the cut one is dropped
    // when the input ends.
    host->write(nmclient::frame(kPing) + cut);
    host->closeInput();
    EXPECT_EQ(host->readAllMessages(), (Messages{kVersionMessage, kLibraryRequest, kPong}));
    EXPECT_EQ(host->wait(), 0);
    EXPECT_EQ(sandbox.log().back(), "Exit");
}

// ---- The version built into the executable -------------------------------------

// Runs the build's embedding tool and objcopy to give a copy of the host
// other resources, or none.
void replaceResources(const std::string& executable, const std::vector<std::string>& embedArguments) {
    // The blob is written beside the executable, inside the sandbox.
    const std::string blob = executable + ".res.bin";
    std::string command;
    if (embedArguments.empty()) {
        // With no arguments the section is only stripped, leaving the copy with no embedded
        // resources at all.
        command = "objcopy --remove-section .quorvane_res '" + executable + "'";
    } else {
        command = std::string("'") + QUORVANE_BUILD_DIR + "/embed_resources' '" + blob + "'";
        for (const std::string& argument : embedArguments) command += " '" + argument + "'";
        // Any old section of that name is removed and the new blob is added under the same name.
        // The && makes objcopy run only if the tool succeeded.
        command += " && objcopy --remove-section .quorvane_res --add-section .quorvane_res='" +
                   blob + "' '" + executable + "'";
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(HostRun, AnExecutableWithoutVersionReportsAnEmptyVersion) {
    // The library file is present so that status 0 is sent. Both messages then carry the missing
    // version as an empty data string.
    replaceResources(sandbox.executable(), {});
    writeFile(sandbox.path("OLMEX.dll"), "x");
    const Session session = runSession(sandbox, {});
    EXPECT_EQ(session.messages,
              (Messages{"{\"topic\":\"hostVersion\", \"data\":\"\"}",
                        "{\"topic\":\"status\", \"code\":\"0\", \"data\":\"\"}"}));
}

TEST_F(HostRun, AVersionLongerThanTheHandshakeBufferIsSentWhole) {
    // Both handshake messages must carry all 2000 characters.
    const std::string version(2000, '7');
    replaceResources(sandbox.executable(),
                     {"--translation", "0", "0x04b0", "--string", "000004b0",
                      "QuorvaneInternalVersion", version});
    writeFile(sandbox.path("OLMEX.dll"), "x");
    const Session session = runSession(sandbox, {});
    EXPECT_EQ(session.messages,
              (Messages{"{\"topic\":\"hostVersion\", \"data\":\"" + version + "\"}",
                        "{\"topic\":\"status\", \"code\":\"0\", \"data\":\"" + version + "\"}"}));
}

// ---- Input no browser should send ----------------------------------------------

std::string lengthBytes(std::int32_t length) {
    // The length is copied in the machine's own byte order, as native messaging lengths are.
    // Negative values pass through unchanged.
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &length, 4);
    return bytes;
}

TEST_F(HostRun, ARandomByteStreamNeverCrashesOrHangsTheHost) {
    // A fixed seed makes every round's byte stream the same on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(20261212);
    for (int round = 0; round < 20; ++round) {
        std::string bytes;
        for (int piece = 0; piece < 30; ++piece) {
            // The four kinds of piece are a valid ping frame, a bare length from -8 to 55
            // (random() % 64 is 0 to 63, minus 8), a frame whose body is an unclosed string of up
            // to 299 quotes, and up to 15 copies of one random byte.
            const int kind = static_cast<int>(random() % 4);
            if (kind == 0) bytes += nmclient::frame(kPing);
            else if (kind == 1) bytes += lengthBytes(static_cast<std::int32_t>(random() % 64) - 8);
            else if (kind == 2) bytes += nmclient::frame("{\"JSONCommand\":\"" + std::string(random() % 300, '"'));
            else bytes += std::string(random() % 16, static_cast<char>(random()));
        }
        auto host = sandbox.start();
        ASSERT_TRUE(host);
        host->write(bytes);
        host->closeInput();
        // The output is drained to its end and the messages are ignored. Only a clean exit with 0
        // counts.
        host->readAllMessages();
        EXPECT_EQ(host->wait(), 0) << "round " << round;
    }
}

TEST_F(HostRun, AHugeLengthFollowedByTheEndOfInputEndsTheRunCleanly) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    // The length promises 2147483647 bytes but only 10 follow before the input ends. The host must
    // stop waiting and exit rather than hang.
    host->write(lengthBytes(0x7fffffff) + "0123456789");
    host->closeInput();
    EXPECT_EQ(host->readAllMessages(), (Messages{kVersionMessage, kLibraryRequest}));
    EXPECT_EQ(host->wait(), 0);
    EXPECT_EQ(sandbox.log().back(), "Exit");
}

TEST_F(HostRun, AFrameThatCannotBeAllocatedEndsTheRun) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's allocator reports the failure itself";
#endif
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    ASSERT_EQ(host->readMessage(), kVersionMessage);
    ASSERT_EQ(host->readMessage(), kLibraryRequest);
    // Too little address space left for a 2 GiB body.
    const rlimit limit{512u << 20, 512u << 20};
    ASSERT_EQ(prlimit(static_cast<pid_t>(host->processId()), RLIMIT_AS, &limit, nullptr), 0);
    host->write(lengthBytes(0x7fffffff) + nmclient::frame(kPing));
    // The test waits before reading and never closes the input, so the exit must come from the
    // failed allocation itself.
    EXPECT_EQ(host->wait(), 0) << "the run ends without the input ending";
    EXPECT_EQ(host->readAllMessages(), Messages{}) << "the ping behind it is never read";
    const auto log = sandbox.log();
    EXPECT_EQ(log.back(), "Exit");
    // The run must not end by way of the terminate command.
    EXPECT_FALSE(contains(log, "Got 'terminate' command."));
}

// ---- Linux specifics -------------------------------------------------------------

long cpuTicks(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: state is field 3; utime
    // and stime are fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field; ++index)
        if (index == 14 || index == 15) ticks += std::stol(field);
    return ticks;
}

TEST_F(HostRun, AnIdleHostBlocksInPollAndSpendsNoProcessorTime) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    // The 200 ms let the host settle after the handshake before the first sample; the 800 ms
    // between samples are the idle period measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = cpuTicks(host->processId());
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const long after = cpuTicks(host->processId());

    std::ifstream syscall("/proc/" + std::to_string(host->processId()) + "/syscall");
    long number = -1;
    syscall >> number;
    // The first number in /proc/<pid>/syscall is the call the process is blocked in. One tick is
    // allowed for the scheduler's rounding.
    EXPECT_TRUE(number == 7 || number == 271) << "blocked in system call " << number << ", not poll";
    EXPECT_LE(after - before, 1) << "processor ticks spent while idle";

    host->send(kPing);
    EXPECT_EQ(host->readMessage(), kPong) << "an idle host wakes for input at once";
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

TEST_F(HostRun, AReaderThatClosesTheOutputDoesNotEndTheHost) {
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    // With its read end closed, the host's pongs go to a pipe with no reader. It must keep running
    // and keep reading, which the second ping's line in the log proves.
    host->closeOutput();
    host->send(kPing);
    host->send(R"({"JSONCommand":"ping","after":"close"})");
    // The pause gives the host time to try both answers before its liveness is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(host->running()) << "the host died writing to a closed pipe";
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
    const auto log = sandbox.log();
    EXPECT_TRUE(contains(log, R"({"JSONCommand":"ping","after":"close"})"));
    EXPECT_EQ(log.back(), "Exit");
}

}  // namespace
