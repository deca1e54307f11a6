// The host with the build's sample library beside it, talked to over pipes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "host_sandbox.h"

namespace {

using namespace testing_support;

// The search restarts one byte after each hit rather than after the whole match, so overlapping
// matches count: "aaa" holds "aa" twice.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The report messages of the sample, topic by topic.
std::vector<TopicMessage> parsed(const Messages& messages) {
    std::vector<TopicMessage> list;
    for (const std::string& message : messages) {
        auto topic = parseTopicMessage(message);
        // A message that is not a topic message keeps its place under a placeholder topic, so the
        // list has one entry per message and a comparison shows the stray message instead of
        // dropping it.
        list.push_back(topic ? *topic : TopicMessage{"(not a topic message)", message});
    }
    return list;
}

// What the system's loader says of the file `path`: the reason the host
// gives the extension when it cannot load it.
std::string loaderError(const std::string& path) {
    // RTLD_NOW makes unresolved symbols fail here at open rather than at a later call. A file that
    // does load is closed at once, and the marker returned cannot equal a real loader reason, so
    // the expectation fails visibly.
    if (void* module = dlopen(path.c_str(), RTLD_NOW)) {
        dlclose(module);
        return "(it loads)";
    }
    // dlerror is read straight after the failed dlopen, so it holds that call's reason.
    return dlerror();
}

// The exact message the host sends the extension when loading fails, with `reason` as its data.
std::string loadFailed(const std::string& reason) { return topicMessage("libraryLoadFailed", reason); }

class LibraryHost : public ::testing::Test {
protected:
    void installSample(const std::string& variant = std::string()) {
        // Callers that install twice in one test remove the earlier copy first, as the
        // initialisation test does for each case.
        fs::copy_file(sampleLibrary(variant), sandbox.path("OLMEX.dll"));
    }
    // A fresh sandbox per test keeps files and logs of one test from reaching another; loops
    // inside one test share it.
    HostSandbox sandbox{QUORVANE_HOST_EXE, kHostName};
};

// ---- Libraries that cannot be used -------------------------------------------------

// The extension hears of each failed attempt, with the loader's reason; the
// frame that asked for the library is dropped.
TEST_F(LibraryHost, ALibraryThatCannotBeLoadedIsReportedForEveryFrame) {
    // No file comes first: the second case writes the file, and it stays. The handshake differs by
    // case, a library request without the file and a status with the version with it. Two library
    // frames around a ping show that each frame makes its own attempt and that the host keeps
    // answering in between.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "not a library" : "no file");
        if (present) writeFile(sandbox.path("OLMEX.dll"), "not a library");
        const Session session =
            runSession(sandbox, {R"({"sample":"echo"})", kPing, R"({"sample":"echo"})"});
        // The reason comes from this test's own dlopen of the same path, so the expectation uses
        // the loader's exact wording on this system.
        const std::string failed = loadFailed(loaderError(sandbox.path("OLMEX.dll")));
        EXPECT_EQ(session.messages, (Messages{kVersionMessage, present ? kStatusWithVersion : kLibraryRequest,
                                              failed, kPong, failed}));
        // Once per failed library frame, so two for the two frames sent.
        EXPECT_EQ(occurrences(session.errorText,
                              sandbox.path("OLMEX.dll") +
                                  ": Failed to load OLMEX.dll.\nPossibly reinstall should help.\n"),
                  2u)
            << session.errorText;
        EXPECT_EQ(session.exitCode, 0);
    }
}

TEST_F(LibraryHost, ALibraryThatFailsItsInitialisationIsRefusedForEveryFrame) {
    const struct {
        const char* variant;
        const char* reason;
    } cases[] = {{"init_fails", "_initLibrary failed"},
                 {"no_init_export", "OLMEX.dll does not export _initLibrary"},
                 {"null_message", "_initLibrary left initEntry or messageEntry empty"}};
    // The previous case's library and log are removed so the variant installs fresh and the log
    // count below covers only this case's run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        fs::remove(sandbox.path("OLMEX.dll"));
        fs::remove(sandbox.path("native-quorvane.log"));
        installSample(c.variant);
        const Session session =
            runSession(sandbox, {R"({"sample":"echo"})", kPing, R"({"sample":"echo"})"});
        EXPECT_EQ(session.messages, (Messages{kVersionMessage, kStatusWithVersion, loadFailed(c.reason), kPong,
                                              loadFailed(c.reason)}));
        // The same standard-error line appears for all three variants, although the reason sent to
        // the extension differs.
        EXPECT_EQ(occurrences(session.errorText,
                              "Library not loaded: Error locating Functions in OLMEX.dll\n"),
                  2u)
            << session.errorText;
        // One log entry per attempt shows that _initLibrary is called again for the second frame,
        // not remembered as failed.
        EXPECT_EQ(std::count(session.log.begin(), session.log.end(), "initLibrary, browser id: 5"), 2);
        EXPECT_EQ(session.exitCode, 0);
    }
}

// Text of the extension's user that mentions the command key is the
// library's, whatever it says; a command is a member of the frame's outer
// object.
TEST_F(LibraryHost, UserTextThatMentionsTheCommandKeyGoesToTheLibrary) {
    // The last check compares the library file with this original, which shows that no frame
    // naming updateDLL or updateNative replaced it.
    fs::copy_file(QUORVANE_MINIMAL_LIBRARY, sandbox.path("OLMEX.dll"));
    // Each frame holds the key only inside a string value, inside escaped text or in a nested
    // object, never as a member of the outer object.
    const Messages userText{R"({"text":"tell me about JSONCommand","lang":"ping"})",
                            R"({"text":"JSONCommand","mode":"updateDLL"})",
                            R"({"text":"JSONCommand\",\"mode\":\"updateDLL"})",
                            R"({"inner":{"JSONCommand":"updateNative"}})"};
    Messages frames = userText;
    // A space before the colon still makes a command: the host answers it with kPong, and the
    // library does not echo it.
    frames.push_back(R"({"lang":"en","JSONCommand" :"ping"})");
    const Session session = runSession(sandbox, frames);

    Messages expected{kVersionMessage, kStatusWithVersion};
    for (const std::string& frame : userText) {
        std::string escaped;
        // The library's echo is the frame with each backslash and quote preceded by a backslash,
        // so {"a":1} comes back as {\"a\":1}.
        for (char c : frame) escaped += c == '\\' || c == '"' ? std::string{'\\', c} : std::string{c};
        expected.push_back(topicMessage("echo", escaped));
    }
    expected.push_back(kPong);
    EXPECT_EQ(session.messages, expected) << session.errorText;
    EXPECT_EQ(session.exitCode, 0);
    EXPECT_EQ(readFile(sandbox.path("OLMEX.dll")), readFile(QUORVANE_MINIMAL_LIBRARY));
}

// Folders that others may write to are never searched for the library: the
// loader's path and the working folder. After the full path, only the host's
// own folder is left, where the name's other spelling may lie.
struct SearchCase {
    const char* name;
    // True puts the library in the sandbox folder; false puts it in a temporary folder.
    bool besideTheHost;  // else in a folder of its own, which the case names
    // The host is started with the library's folder as its working directory.
    bool asWorkingFolder;
    // The value given to LD_LIBRARY_PATH; an empty value sets no variable.
    const char* loaderPath;  // "<folder>" is that folder
    // Whether the echo is expected, rather than a load failure.
    bool loads;
};

// gtest calls this to print a parameter, so failures and listings show the case's name.
void PrintTo(const SearchCase& c, std::ostream* out) { *out << c.name; }

class LibrarySearch : public LibraryHost, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(LibrarySearch, ReachesOnlyTheHostsOwnFolder) {
    const SearchCase& c = GetParam();
    TempDir planted;
    const fs::path folder = c.besideTheHost ? sandbox.folder() : planted.path();
    // The capitalised name differs from the OLMEX.dll the host asks for; only the case beside the
    // host expects it to load.
    fs::copy_file(sampleLibrary(), folder / "OLMEX.DLL");
    auto options = sandbox.options({"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
    if (c.asWorkingFolder) options.workingDirectory = folder.string();
    std::string loaderPath = c.loaderPath;
    if (loaderPath == "<folder>") loaderPath = folder.string();
    // "." in the second case means the working folder, which that case makes the planted folder.
    if (!loaderPath.empty()) options.environment = {"LD_LIBRARY_PATH=" + loaderPath};

    const Session session = runSession(sandbox, options, {R"({"sample":"echo"})", kPing});
    Messages expected{kVersionMessage, kLibraryRequest, kPong};
    // The library's reply, or its failure, falls between the library request and the pong. Only
    // the capitalised copy exists, so the failure reason is what the loader says of the missing
    // lower-case path.
    expected.insert(expected.begin() + 2, c.loads ? topicMessage("echo", R"({\"sample\":\"echo\"})")
                                                  : loadFailed(loaderError(sandbox.path("OLMEX.dll"))));
    EXPECT_EQ(session.messages, expected) << session.errorText;
    // Standard error names the failure exactly when the case does not load.
    EXPECT_EQ(session.errorText.find("Failed to load OLMEX.dll") == std::string::npos, c.loads)
        << session.errorText;
    EXPECT_EQ(session.exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LibrarySearch,
    ::testing::Values(SearchCase{"OnTheLoadersPath", false, false, "<folder>", false},
                      SearchCase{"InTheWorkingFolderOnTheLoadersPath", false, true, ".", false},
                      SearchCase{"BesideTheHost", true, false, "", true}),
    [](const auto& info) { return info.param.name; });

// ---- Loading and the replay ----------------------------------------------------

TEST_F(LibraryHost, TheFirstLibraryFrameFollowsTheReplayOfAnEmptyVersion) {
    installSample();
    const Session session = runSession(sandbox, {R"({"sample":"report"})"});
    // message(0) is the replay of the still-empty version and message(19) is the frame itself:
    // {"sample":"report"} is 1 + 8 + 1 + 8 + 1 = 19 bytes.
    EXPECT_EQ(parsed(afterHandshake(session)),
              (std::vector<TopicMessage>{
                  {"report.flavour", "5"},
                  {"report.table", "6 48"},
                  {"report.versionLength", "0"},
                  {"report.version", ""},
                  {"report.calls", "initLibrary(6,48) initEntry(5) message(0) message(19)"}}))
        << "no callback made inside _initLibrary or initEntry may reach the extension";
    // Neither the load nor the report writes to standard error.
    EXPECT_EQ(session.errorText, "");
}

TEST_F(LibraryHost, TheLibraryKeepsTheVersionAndFlavourOfItsLoad) {
    installSample();
    const std::string firefox = R"({"JSONCommand":"setAddonVersion","browser":"Firefox","v":"2.5"})";
    const std::string opera = R"({"JSONCommand":"setAddonVersion","browser":"Opera"})";
    // The library loads at the first report, after the Firefox version. The Opera frame comes
    // later.
    const Session session = runSession(
        sandbox, {firefox, R"({"sample":"report"})", opera, R"({"sample":"report"})"});
    // Both reports must match this: flavour and version stay those of the load, and the version is
    // the whole Firefox frame, so its length is that frame's size.
    const std::vector<TopicMessage> report = {
        {"report.flavour", "1"},
        {"report.table", "6 48"},
        {"report.versionLength", std::to_string(firefox.size())},
        {"report.version", firefox}};
    const auto messages = parsed(afterHandshake(session));
    // Checked first so the indexing below stays inside the list; each report is five messages, and
    // the fifth is the call list.
    ASSERT_EQ(messages.size(), 10u);
    EXPECT_EQ(std::vector<TopicMessage>(messages.begin(), messages.begin() + 4), report);
    EXPECT_EQ(std::vector<TopicMessage>(messages.begin() + 5, messages.begin() + 9), report);
    // Only the two report frames reach message() after the replay; the Opera frame is not passed
    // to the library.
    EXPECT_EQ(messages[9].data, "initLibrary(6,48) initEntry(1) message(" +
                                    std::to_string(firefox.size()) + ") message(19) message(19)");
}

// ---- The relay -----------------------------------------------------------------------

TEST_F(LibraryHost, ARoundTripCarriesTheFrameBackUnchanged) {
    installSample();
    const std::string frame =
        "{\"sample\":\"echo\",\"text\":\"\\\"quoted\\\" back\\\\slash \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}";
    const Session session = runSession(sandbox, {frame});
    EXPECT_EQ(parsed(afterHandshake(session)), (std::vector<TopicMessage>{{"echo", frame}}));
}

TEST_F(LibraryHost, TopicMessagesAreRelayedToTheByte) {
    installSample();
    struct RelayCase {
        std::string name;
        std::string message;
    };
    std::string quotes;
    // 200 escaped quotes give a topic of 400 bytes.
    for (int i = 0; i < 200; ++i) quotes += "\\\"";
    const std::string replacement = "\xEF\xBF\xBD";
    // Each name is an action of the sample library; the message it must cause is built with
    // topicMessage, so the relay must match it to the byte. "null" and "empty" expect the same
    // empty data, and a topic spelled like the pump's own is relayed, not acted on.
    const std::vector<RelayCase> cases = {
        {"escapes", topicMessage("escapes", "a\\\\b\\\"c")},
        {"null", topicMessage("null", "")},
        {"empty", topicMessage("empty", "")},
        {"nonascii", topicMessage("nonascii", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")},
        {"surrogates", topicMessage("surrogates", replacement + "x" + replacement +
                                                     "\xF0\x9F\x98\x80" + replacement)},
        {"pumpcase", topicMessage("_internalPumpmessage", "not a pump")},
        {"quotes", topicMessage(quotes, "q")},
        {"topicbytes", topicMessage("t\\\\o\\\"p\xC3\xA9\\u0009", "x")},
    };
    std::vector<std::string> frames;
    Messages expected;
    for (const RelayCase& c : cases) {
        // One frame per case, in order, so the replies are expected in the same order.
        frames.push_back(R"({"sample":"relay","case":")" + c.name + "\"}");
        expected.push_back(c.message);
    }
    const Session session = runSession(sandbox, frames);
    EXPECT_EQ(afterHandshake(session), expected);
}

TEST_F(LibraryHost, PayloadsOfSeveralMegabytesArriveWholeInSeveralEnvelopes) {
    installSample();
    struct SizeCase {
        const char* pattern;
        long units;
        std::string expected;
        std::size_t envelopes;
    };
    std::string ascii;
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    // 3,000,000 bytes that cycle through 36 characters.
    for (long i = 0; i < 3000000; ++i) ascii += digits[static_cast<std::size_t>(i % 36)];
    // a, é, €, U+1F600 (two units), a backslash and a quote, escaped.
    const std::string cycle = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\\\\\\"";
    std::string mixed;
    // 3 × 1024 × 1024 / 7 = 449,389 cycles of 7 units each, 3,145,723 units, which is the units
    // value given below.
    for (long i = 0; i < 3 * 1024 * 1024 / 7; ++i) mixed += cycle;
    // The escaped backslashes and quotes make the mixed envelopes end early, so
    // that none outgrows the browsers' 1 MiB.
    for (const SizeCase& c : {SizeCase{"ascii", 3000000, ascii, 4},
                              SizeCase{"mixed", 3 * 1024 * 1024 / 7 * 7, mixed, 8}}) {
        SCOPED_TRACE(c.pattern);
        // The host is driven directly, not by runSession, so the envelope count of a single
        // message can be read.
        auto host = sandbox.start();
        ASSERT_TRUE(host);
        // The two handshake messages are read and dropped.
        host->readMessage();
        host->readMessage();
        host->send(std::string(R"({"sample":"fill","pattern":")") + c.pattern +
                   "\",\"units\":" + std::to_string(c.units) + "}");
        const auto message = host->readMessage();
        ASSERT_TRUE(message);
        EXPECT_EQ(host->lastMessageEnvelopes(), c.envelopes);
        // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing megabytes; only the size
        // is shown.
        EXPECT_TRUE(*message == topicMessage("fill", c.expected))
            << "a message of " << message->size() << " bytes differs";
        EXPECT_EQ(host->protocolError(), "");
        host->closeInput();
        EXPECT_EQ(host->wait(), 0);
    }
}

// ---- The pump ---------------------------------------------------------------------

TEST_F(LibraryHost, APumpProcessesOneWaitingFrameBeforeTheLibraryCallReturns) {
    installSample();
    // The first ping is pumped inside the library call, so its pong comes before "pumped"; the
    // second waits until the call has returned.
    const Session session = runSession(sandbox, {R"({"sample":"pump"})", kPing, kPing});
    EXPECT_EQ(afterHandshake(session), (Messages{kPong, topicMessage("pumped", "1"), kPong}));
}

TEST_F(LibraryHost, APumpedLibraryFrameEntersTheLibraryAgain) {
    installSample();
    // The pumped depth frame runs inside the still-open pump call, so the library is entered a
    // second time and answers before the outer call does.
    const Session session = runSession(sandbox, {R"({"sample":"pump"})", R"({"sample":"depth"})"});
    EXPECT_EQ(afterHandshake(session),
              (Messages{topicMessage("depth", "2"), topicMessage("pumped", "1")}));
}

TEST_F(LibraryHost, APumpWithNothingWaitingReturnsAtOnce) {
    installSample();
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    // Three pumps with no frame waiting must each return at once, and must not be taken for the
    // end of the input.
    host->send(R"({"sample":"pump","count":3})");
    EXPECT_EQ(host->readMessage(), topicMessage("pumped", "3")) << "the input is still open";
    host->send(kPing);
    EXPECT_EQ(host->readMessage(), kPong);
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

// ---- A thread of the library's own ---------------------------------------------

// What the sample's "thread" action sends: `count` messages, each its number
// and `units` dots.
Messages threadMessages(int count, int units) {
    Messages messages;
    for (int i = 0; i < count; ++i)
        messages.push_back(topicMessage("thread", std::to_string(i) + std::string(units, '.')));
    return messages;
}

// While the host waits for input, a message of the library's thread wakes it.
TEST_F(LibraryHost, ALibrarysThreadIsHeardWhileTheHostWaitsForInput) {
    installSample();
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    host->send(R"({"sample":"thread","count":3})");
    // No further frame is sent; each read blocks until the thread's message arrives.
    for (const std::string& expected : threadMessages(3, 0)) EXPECT_EQ(host->readMessage(), expected);
    host->send(kPing);
    EXPECT_EQ(host->readMessage(), kPong);
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
}

// More than the queue holds, beside the host's own answers: every message
// whole, the thread's in order, nothing lost, also when the input ends at
// once and the release has to wait for the thread.
TEST_F(LibraryHost, ALibrarysThreadIsHeardWholeAndInOrderBesideTheHostsAnswers) {
    installSample();
    // Each message holds its number and 2000 dots, about 3 MB over all 1500 messages.
    const int count = 1500, units = 2000;
    // With 20 pings the pongs interleave with the thread's messages. With none, the input closes
    // right after the thread's frame, and the host must still deliver every message before
    // exiting.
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
        // EXPECT_TRUE avoids printing about 3 MB on failure.
        EXPECT_TRUE(fromThread == threadMessages(count, units)) << "in order, each whole";
        EXPECT_EQ(session.exitCode, 0);
    }
}

}  // namespace
