// The Windows host with the 32-bit sample library under Wine: the 24-byte
// table, the cdecl entries and the stdcall callback.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_sandbox.h"
#include "library/host_callback.h"

using namespace quorvane;

namespace {

using namespace testing_support;

// The reason of a libraryLoadFailed message; empty for any other message.
std::string loadFailure(const std::string& message) {
    const std::optional<TopicMessage> topic = parseTopicMessage(message);
    return topic && topic->topic == "libraryLoadFailed" ? topic->data : std::string();
}

// The end of the reason the host gives for a library at `path` that cannot
// be loaded: the system's error number for it.
std::string loaderErrorNumber(const std::string& path) {
    if (HMODULE module = LoadLibraryA(path.c_str())) {
        FreeLibrary(module);
        return "(it loads)";
    }
    return " (error " + std::to_string(GetLastError()) + ")";
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class WindowsLibrary : public ::testing::Test {
protected:
    void installSample(const std::string& variant = std::string()) {
        fs::copy_file(sampleLibrary(variant), sandbox.path("OLMEX.dll"));
    }
    // After an update to the sample: the library that answers was loaded
    // afresh, and the run ends normally with the input.
    static void expectAFreshLibraryAndACleanEnd(nmclient::HostProcess& host) {
        host.send(R"({"sample":"report"})");
        std::optional<std::string> calls;
        for (int i = 0; i < 5; ++i) calls = host.readMessage();
        EXPECT_EQ(calls, topicMessage("report.calls",
                                      "initLibrary(6,24) initEntry(5) message(0) message(19)"));
        host.closeInput();
        EXPECT_EQ(host.wait(), 0);
        EXPECT_EQ(host.terminationSignal(), 0);
    }
    HostSandbox sandbox{builtHost(), kHostName};
};

TEST_F(WindowsLibrary, TheSampleLoadsWithTheTwentyFourByteTableAndEchoes) {
    installSample();
    const std::string echo = "{\"sample\":\"echo\",\"t\":\"\\\"q\\\" \xC3\xA9\xF0\x9F\x98\x80\"}";
    const Session session = runSession(sandbox, {echo, R"({"sample":"report"})"});
    const Messages messages = afterHandshake(session);
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(parseTopicMessage(messages[0]), (TopicMessage{"echo", echo}));
    EXPECT_EQ(messages[2], topicMessage("report.table", "6 24"));
    EXPECT_EQ(parseTopicMessage(messages[5])->data,
              "initLibrary(6,24) initEntry(5) message(0) message(" + std::to_string(echo.size()) +
                  ") message(19)");
    EXPECT_EQ(session.exitCode, 0);
}

TEST_F(WindowsLibrary, RelayedTopicsKeepTheirBytes) {
    installSample();
    std::string quotes;
    for (int i = 0; i < 200; ++i) quotes += "\\\"";
    const std::string replacement = "\xEF\xBF\xBD";
    const Session session = runSession(
        sandbox, {R"({"sample":"relay","case":"escapes"})", R"({"sample":"relay","case":"null"})",
                  R"({"sample":"relay","case":"nonascii"})", R"({"sample":"relay","case":"surrogates"})",
                  R"({"sample":"relay","case":"pumpcase"})", R"({"sample":"relay","case":"quotes"})"});
    EXPECT_EQ(afterHandshake(session),
              (Messages{topicMessage("escapes", "a\\\\b\\\"c"), topicMessage("null", ""),
                        topicMessage("nonascii", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
                        topicMessage("surrogates", replacement + "x" + replacement +
                                                       "\xF0\x9F\x98\x80" + replacement),
                        topicMessage("_internalPumpmessage", "not a pump"),
                        topicMessage(quotes, "q")}));
}

TEST_F(WindowsLibrary, ALargePayloadArrivesInSeveralEnvelopes) {
    installSample();
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    host->send(R"({"sample":"fill","pattern":"ascii","units":3000000})");
    const auto message = host->readMessage();
    ASSERT_TRUE(message);
    EXPECT_EQ(host->lastMessageEnvelopes(), 4u);
    EXPECT_EQ(message->size(), 3000000u + topicMessage("fill", "").size());
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

TEST_F(WindowsLibrary, ThePumpProcessesOneFrameOnTheLibrarysStack) {
    installSample();
    const Session session = runSession(
        sandbox, {R"({"sample":"pump"})", kPing, kPing, R"({"sample":"pump"})", R"({"sample":"depth"})"});
    EXPECT_EQ(afterHandshake(session),
              (Messages{kPong, topicMessage("pumped", "1"), kPong, topicMessage("depth", "2"),
                        topicMessage("pumped", "1")}));
}

// A library's timer runs its procedure from the host's idle turn, outside
// every entry of the library; the procedure pumps until a frame for the
// library has arrived, then has the host read an update. The library must
// stay loaded until the procedure has returned: what it sends after its pump
// arrives, then the update's answer, then the new library serves.
TEST_F(WindowsLibrary, AnUpdateReadFromATimerProcedureWaitsUntilTheProcedureHasReturned) {
    installSample();
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    host->send(R"({"sample":"timer"})");
    ASSERT_EQ(host->readMessage(), topicMessage("timer", "waiting"));
    host->write(nmclient::frame(R"({"sample":"depth"})") +
                nmclient::frame(updateFrame("updateDLL", readFile(sampleLibrary()))));
    EXPECT_EQ(host->readMessage(), topicMessage("depth", "2"));
    ASSERT_EQ(host->readMessage(), topicMessage("timer", "pumped"));
    EXPECT_EQ(host->readMessage(), kStatusWithVersion);

    expectAFreshLibraryAndACleanEnd(*host);
}

// The same for a window procedure of the library, which has the host read a
// frame for the library first: the update that follows waits as well.
TEST_F(WindowsLibrary, AnUpdateReadFromAWindowProcedureWaitsUntilTheProcedureHasReturned) {
    installSample();
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    host->send(R"({"sample":"window"})");
    ASSERT_EQ(host->readMessage(), topicMessage("window", "waiting"));
    host->write(nmclient::frame(R"({"sample":"depth"})") +
                nmclient::frame(updateFrame("updateDLL", readFile(sampleLibrary()))));
    EXPECT_EQ(host->readMessage(), topicMessage("depth", "2"));
    ASSERT_EQ(host->readMessage(), topicMessage("window", "pumped"));
    EXPECT_EQ(host->readMessage(), kStatusWithVersion);

    expectAFreshLibraryAndACleanEnd(*host);
}

// The host waits for input and for its window messages together: a timer
// that the library set keeps ticking while no input comes.
TEST_F(WindowsLibrary, ATimerOfTheLibraryTicksWhileTheHostWaitsForInput) {
    installSample();
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    host->send(R"({"sample":"ticks","count":5})");
    EXPECT_EQ(host->readMessage(), topicMessage("ticks", "5"));
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

// What the sample's "thread" action sends: `count` messages, each its number
// and `units` dots.
Messages threadMessages(int count, int units) {
    Messages messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(topicMessage("thread", std::to_string(i) + std::string(units, '.')));
    return messages;
}

// While the host waits for input and window messages, a message of the
// library's own thread wakes it.
TEST_F(WindowsLibrary, ALibrarysThreadIsHeardWhileTheHostWaitsForInput) {
    installSample();
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    host->send(R"({"sample":"thread","count":3})");
    for (const std::string& expected : threadMessages(3, 0)) EXPECT_EQ(host->readMessage(), expected);
    host->send(kPing);
    EXPECT_EQ(host->readMessage(), kPong);
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

// More than the queue holds, beside the host's own answers: every message
// whole, the thread's in order, nothing lost, also when the input ends at
// once and the release has to wait for the thread.
TEST_F(WindowsLibrary, ALibrarysThreadIsHeardWholeAndInOrderBesideTheHostsAnswers) {
    installSample();
    const int count = 600, units = 2000;
    for (int pings : {20, 0}) {
        SCOPED_TRACE(pings ? "pings meanwhile" : "the input ends at once");
        std::vector<std::string> frames{
            R"({"sample":"thread","count":)" + std::to_string(count) + R"(,"units":)" + std::to_string(units) + "}"};
        frames.insert(frames.end(), pings, kPing);
        const Session session = runSession(sandbox, frames);
        Messages fromThread, others;
        for (const std::string& message : afterHandshake(session))
            (message.rfind(R"({"topic":"thread")", 0) == 0 ? fromThread : others).push_back(message);
        EXPECT_EQ(others, Messages(pings, kPong));
        ASSERT_EQ(fromThread.size(), std::size_t(count));
        EXPECT_TRUE(fromThread == threadMessages(count, units)) << "in order, each whole";
        EXPECT_EQ(session.exitCode, 0);
    }
}

// The documentation's library, built from the release's kit alone outside
// the sources, loads and answers.
TEST_F(WindowsLibrary, TheLibraryBuiltFromTheKitLoadsAndEchoes) {
    fs::copy_file(testExecutableFolder() / QUORVANE_MINIMAL_LIBRARY_SUBPATH, sandbox.path("OLMEX.dll"));
    const std::string frame = R"({"say":"a \"quoted\" word"})";
    const Session session = runSession(sandbox, {frame});
    EXPECT_EQ(afterHandshake(session),
              Messages{R"({"topic":"echo", "data":"{\"say\":\"a \\\"quoted\\\" word\"}"})"});
    EXPECT_EQ(session.exitCode, 0);
}

TEST_F(WindowsLibrary, ABrokenLibraryGetsNoFramesAndTheHostGoesOn) {
    const struct {
        const char* variant;
        const char* reason;
    } cases[] = {{"init_fails", "_initLibrary failed"},
                 {"no_init_export", "OLMEX.dll does not export _initLibrary"},
                 {"null_message", "_initLibrary left initEntry or messageEntry empty"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        fs::remove(sandbox.path("OLMEX.dll"));
        installSample(c.variant);
        const Session session = runSession(sandbox, {R"({"sample":"echo"})", kPing});
        EXPECT_EQ(afterHandshake(session),
                  (Messages{topicMessage("libraryLoadFailed", c.reason), kPong}));
        EXPECT_EQ(session.exitCode, 0);
    }
}

// A damaged file is heard of by the extension, each time a frame asks for
// the library, with the system's reason.
TEST_F(WindowsLibrary, ADamagedLibraryIsReportedToTheExtension) {
    writeFile(sandbox.path("OLMEX.dll"), "not a library");
    const Session session = runSession(sandbox, {R"({"sample":"echo"})", kPing, R"({"sample":"echo"})"});
    const Messages messages = afterHandshake(session);
    ASSERT_EQ(messages.size(), 3u);
    const std::string reason = loadFailure(messages[0]);
    EXPECT_NE(reason.find("OLMEX.dll"), std::string::npos) << reason;
    EXPECT_TRUE(endsWith(reason, loaderErrorNumber(sandbox.path("OLMEX.dll")))) << reason;
    EXPECT_EQ(messages[1], kPong);
    EXPECT_EQ(messages[2], messages[0]);
    EXPECT_EQ(session.exitCode, 0);
}

// Text that mentions the command key is the library's; a command is a member
// of the frame's outer object.
TEST_F(WindowsLibrary, UserTextThatMentionsTheCommandKeyGoesToTheLibrary) {
    installSample();
    const Messages userText{R"({"text":"tell me about JSONCommand","lang":"ping","sample":"echo"})",
                            R"({"text":"JSONCommand","mode":"updateDLL","sample":"echo"})",
                            R"({"sample":"echo","inner":{"JSONCommand":"updateNative"}})"};
    Messages frames = userText;
    frames.push_back(R"({"lang":"en","JSONCommand" :"ping"})");
    const Messages messages = afterHandshake(runSession(sandbox, frames));
    ASSERT_EQ(messages.size(), userText.size() + 1);
    for (std::size_t i = 0; i < userText.size(); ++i)
        EXPECT_EQ(parseTopicMessage(messages[i]), (TopicMessage{"echo", userText[i]}));
    EXPECT_EQ(messages.back(), kPong);
    EXPECT_EQ(readFile(sandbox.path("OLMEX.dll")), readFile(sampleLibrary()));
}

// Folders that others may write to are never searched for the library: the
// working folder and the folders of PATH. A library found there would answer
// the echo.
struct SearchCase {
    const char* name;
    bool besideTheHost;  // else in a folder of its own, which the case names
    bool asWorkingFolder;
    bool onPath;
    bool loads;
};

void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class WindowsLibrarySearch : public WindowsLibrary, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(WindowsLibrarySearch, ReachesOnlyTheHostsOwnFolder) {
    const SearchCase& c = GetParam();
    TempDir planted;
    const fs::path folder = c.besideTheHost ? sandbox.folder() : planted.path();
    fs::copy_file(sampleLibrary(), folder / "OLMEX.DLL");
    auto options = sandbox.options({"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
    if (c.asWorkingFolder) options.workingDirectory = folder.string();
    if (c.onPath) {
        const char* path = std::getenv("PATH");
        options.environment = {"PATH=" + folder.string() + (path ? std::string(";") + path : "")};
    }

    const Session session = runSession(sandbox, options, {R"({"sample":"echo"})", kPing});
    // Names differ only in case here: the library beside the host is found
    // by the handshake too.
    Messages expected{kVersionMessage, c.besideTheHost ? kStatusWithVersion : kLibraryRequest, kPong};
    if (c.loads) expected.insert(expected.begin() + 2, topicMessage("echo", R"({\"sample\":\"echo\"})"));
    // The reason differs with where the test runs from: only its topic counts.
    else if (session.messages.size() > 2 && !loadFailure(session.messages[2]).empty())
        expected.insert(expected.begin() + 2, session.messages[2]);
    else
        expected.insert(expected.begin() + 2, "a libraryLoadFailed message");
    EXPECT_EQ(session.messages, expected);
    EXPECT_EQ(session.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WindowsLibrarySearch,
    ::testing::Values(SearchCase{"InTheWorkingFolder", false, true, false, false},
                      SearchCase{"OnPath", false, false, true, false},
                      SearchCase{"BesideTheHost", true, false, false, true}),
    [](const auto& info) { return info.param.name; });

// The system's UTF-8 conversion is the reference for unpaired surrogates.
TEST(WindowsConversion, TheRelayedPayloadMatchesTheSystemsUtf8) {
    const std::vector<std::wstring> texts = {
        L"plain", std::wstring(1, wchar_t(0xD800)), std::wstring(1, wchar_t(0xDC00)),
        std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, std::wstring{wchar_t(0xDBFF), L'x'},
        std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, std::wstring{wchar_t(0xD800), wchar_t(0xD83D), wchar_t(0xDE00)},
        std::wstring{wchar_t(0xE9), wchar_t(0x7FF), wchar_t(0x800), wchar_t(0xFFFF), wchar_t(0xFFFD)}};
    for (const std::wstring& text : texts) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string system(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &system[0], size, nullptr, nullptr);
        system.pop_back();
        std::size_t length = 0;
        const auto message = buildTopicMessage("t", text.c_str(), &length);
        EXPECT_EQ(std::string(message.get(), length), topicMessage("t", system));
    }
}

}  // namespace
