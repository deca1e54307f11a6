// Faults from outside the host: input cut at any byte, a reader that goes
// away mid-message, a log shared by many hosts or not writable at all, a
// path too long for the host's buffers, a library that crashes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "host_sandbox.h"

namespace {

using namespace testing_support;

const std::string kLogName = "native-quorvane.log";

// True when every line of the log text is one whole entry: a time stamp,
// the tick digits, two blanks, a message, and the line's end.
::testing::AssertionResult everyLineIsAnEntry(const std::string& text) {
    static const std::regex kEntry(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d  [^\n]*)");
    if (!text.empty() && text.back() != '\n')
        return ::testing::AssertionFailure() << "the log ends inside a line";
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (!std::regex_match(line, kEntry))
            return ::testing::AssertionFailure() << "not a whole entry: " << line.substr(0, 200);
    }
    return ::testing::AssertionSuccess();
}

// ---- Standard input closed at every byte offset of a session ---------------------

// One frame of the session and what the host answers to it. A pump frame's
// own answer follows that of the frame it pumps.
struct Step {
    std::string bytes;
    Messages replies;
    std::string logged;  // the frame's text in the log, empty when it is not logged
    bool pumpsNext = false;
};

std::vector<Step> mixedSession() {
    const std::string version = R"({"JSONCommand":"setAddonVersion","browser":"Firefox"})";
    const std::string echo = R"({"sample":"echo"})";
    const std::string pump = R"({"sample":"pump"})";
    const std::string depth = R"({"sample":"depth"})";
    return {
        {nmclient::frame(version), {}, version},
        {nmclient::frame(kPing), {kPong}, kPing},
        {nmclient::frame(echo), {topicMessage("echo", R"({\"sample\":\"echo\"})")}, echo},
        {std::string(4, '\0'), {}, ""},  // a frame of length 0
        {nmclient::frame(pump), {topicMessage("pumped", "1")}, pump, true},
        {nmclient::frame(kPing), {kPong}, kPing},
        {nmclient::frame(depth), {topicMessage("depth", "1")}, depth},
    };
}

// What a host that received the first `cut` bytes of the session must have
// answered and logged: every frame that arrived whole, none that did not.
void expectedForCut(const std::vector<Step>& steps, std::size_t cut, Messages* replies,
                    std::vector<std::string>* logged) {
    *replies = {kVersionMessage, kStatusWithVersion};
    logged->clear();
    std::size_t end = 0;
    std::vector<bool> whole;
    for (const Step& step : steps) whole.push_back((end += step.bytes.size()) <= cut);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!whole[i]) break;
        if (!steps[i].logged.empty()) logged->push_back(steps[i].logged);
        if (steps[i].pumpsNext && i + 1 < steps.size() && whole[i + 1]) {
            replies->insert(replies->end(), steps[i + 1].replies.begin(), steps[i + 1].replies.end());
            if (!steps[i + 1].logged.empty()) logged->push_back(steps[i + 1].logged);
            replies->insert(replies->end(), steps[i].replies.begin(), steps[i].replies.end());
            ++i;
            continue;
        }
        replies->insert(replies->end(), steps[i].replies.begin(), steps[i].replies.end());
    }
}

TEST(InputCut, AtEveryByteOffsetTheHostEndsCleanlyAfterEveryWholeFrame) {
    const std::vector<Step> steps = mixedSession();
    std::string session;
    for (const Step& step : steps) session += step.bytes;

    // One host given the first `cut` bytes; what went wrong, or nothing.
    auto runCut = [&](const HostSandbox& sandbox, std::size_t cut) -> std::string {
        fs::remove(sandbox.path(kLogName));
        auto host = sandbox.start();
        if (!host) return "cannot start";
        host->write(session.substr(0, cut));
        host->closeInput();
        const Messages messages = host->readAllMessages();
        const int exitCode = host->wait();
        Messages replies;
        std::vector<std::string> logged;
        expectedForCut(steps, cut, &replies, &logged);
        // The log's lines other than the host's own steps are the frames.
        std::vector<std::string> frames;
        const std::vector<std::string> log = sandbox.log();
        for (const std::string& line : log)
            if (line != "Started" && line != "Exit" && line.rfind("Location: ", 0) != 0 &&
                line.rfind("With command: ", 0) != 0 && line.rfind("initLibrary, browser id: ", 0) != 0)
                frames.push_back(line);
        std::string problem;
        if (exitCode != 0) problem += " exit code " + std::to_string(exitCode) + ";";
        if (messages != replies)
            problem += " " + std::to_string(messages.size()) + " replies, not " +
                       std::to_string(replies.size()) + " as expected;";
        if (frames != logged) problem += " logged frames differ;";
        if (log.empty() || log.back() != "Exit") problem += " the log does not end with Exit;";
        if (problem.empty()) return problem;
        return "cut at " + std::to_string(cut) + ":" + problem + " stderr: " + host->errorText();
    };

    // A few hosts at once, each in a sandbox of its own that it reuses. The
    // sandboxes are made first: a file still open for writing while another
    // thread starts a host cannot be executed.
    constexpr std::size_t kWorkers = 4;
    std::vector<std::unique_ptr<HostSandbox>> sandboxes;
    for (std::size_t i = 0; i < kWorkers; ++i) {
        sandboxes.push_back(std::make_unique<HostSandbox>(QUORVANE_HOST_EXE, kHostName));
        fs::copy_file(sampleLibrary(), sandboxes.back()->path("OLMEX.dll"));
    }
    std::mutex lock;
    std::vector<std::string> failures;
    std::vector<std::thread> workers;
    for (std::size_t first = 0; first < kWorkers; ++first) {
        workers.emplace_back([&, first] {
            for (std::size_t cut = first; cut <= session.size(); cut += kWorkers) {
                const std::string problem = runCut(*sandboxes[first], cut);
                if (problem.empty()) continue;
                const std::lock_guard<std::mutex> guard(lock);
                failures.push_back(problem);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, std::vector<std::string>{}) << session.size() + 1 << " cuts";
}

// ---- The reader going away ---------------------------------------------------------

TEST(ReaderGone, ClosingTheOutputInsideAMessageLeavesTheHostReadingToTheEndOfInput) {
    HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    fs::copy_file(sampleLibrary(), sandbox.path("OLMEX.dll"));
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    ASSERT_EQ(host->readMessage(), kVersionMessage);
    ASSERT_EQ(host->readMessage(), kStatusWithVersion);
    // Two megabytes of text: three data envelopes and the terminator.
    host->send(R"({"sample":"fill","units":2000000})");
    const auto first = host->readEnvelope();
    ASSERT_TRUE(first);
    ASSERT_GT(first->length, 921611) << "the first of several data envelopes";
    host->closeOutput();

    const std::vector<std::string> after = {kPing, R"({"sample":"echo","after":"close"})",
                                            R"({"sample":"fill","units":10})", kPing};
    for (const std::string& frame : after) ASSERT_TRUE(host->send(frame));
    host->closeInput();
    EXPECT_EQ(host->wait(), 0) << host->errorText();
    const auto log = sandbox.log();
    for (const std::string& frame : after) EXPECT_TRUE(contains(log, frame)) << frame;
    EXPECT_EQ(log.back(), "Exit");
}

// ---- One log, many hosts --------------------------------------------------------------

// Each entry is a single write: entries of hosts that log at the same moment
// never tear or mix, whatever their length.
TEST(SharedLog, TwentyHostsAppendingAtOnceLeaveOnlyWholeEntries) {
    constexpr int kHosts = 20;
    // All the entries together (about 90 KB) stay under the log's size
    // limit, past which the next entry would start a new log.
    constexpr int kFrames = 12;
    HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    std::vector<std::unique_ptr<nmclient::HostProcess>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        hosts.push_back(sandbox.start());
        ASSERT_TRUE(hosts.back());
    }
    // Once a host has answered, it has logged its first entries, and the
    // log's size check (which may delete it) is behind it.
    for (auto& host : hosts) {
        ASSERT_EQ(host->readMessage(), kVersionMessage);
        ASSERT_EQ(host->readMessage(), kLibraryRequest);
    }

    std::map<std::string, int> expected{{"Started", kHosts},
                                        {"Location: " + sandbox.executable(), kHosts},
                                        {"With command: 1", kHosts},
                                        {"Exit", kHosts}};
    for (int i = 0; i < kHosts; ++i) {
        std::string bytes;
        for (int n = 0; n < kFrames; ++n) {
            // 60 to 650 bytes: some entries are cut to 500 characters.
            const std::string head = "{\"JSONCommand\":\"ping\",\"host\":" + std::to_string(i) +
                                     ",\"frame\":" + std::to_string(n) + ",\"pad\":\"";
            const std::string frame = head + std::string(20 + (i * 31 + n * 17) % 590, 'a' + n % 26) + "\"}";
            bytes += nmclient::frame(frame);
            ++expected[frame.size() > 500 ? frame.substr(0, 497) + "..." : frame];
        }
        ASSERT_TRUE(hosts[i]->write(bytes));
    }
    for (auto& host : hosts) host->closeInput();
    for (auto& host : hosts) {
        EXPECT_EQ(host->readAllMessages(), Messages(kFrames, kPong));
        EXPECT_EQ(host->wait(), 0);
    }

    const std::string text = sandbox.logText();
    EXPECT_TRUE(everyLineIsAnEntry(text));
    std::map<std::string, int> found;
    for (const std::string& message : logMessages(text)) ++found[message];
    EXPECT_EQ(found, expected);
}

// A running host keeps its log open. Another process that starts meanwhile
// finds the log over its size and removes it at its first entry: the
// running host's later entries go to the new log, none to the removed file.
TEST(SharedLog, AnOversizedLogRemovedByAnotherProcessKeepsTheRunningHostsLaterEntries) {
    HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    const std::string later = R"({"JSONCommand":"ping","after":"removal"})";
    ASSERT_NO_FATAL_FAILURE(runWhileAnotherProcessFindsTheLogOversized(sandbox, "\n", later));
    EXPECT_EQ(sandbox.log(), (std::vector<std::string>{"Started", "Location: " + sandbox.executable(),
                                                       "With command: 0", "Exit", later, "Exit"}));
}

// One extension that sends frame after frame takes the log past its size
// many times within one run: each time the next entry starts a new log.
TEST(SharedLog, AHundredThousandPingsAreAllAnsweredAndLeaveALogUnderTwiceItsLimit) {
    HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    const std::uintmax_t size = logSizeAfterPings(sandbox, 100000, 495);
    EXPECT_LT(size, 2u * 102400u);
    const std::vector<std::string> log = sandbox.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Exit");
    EXPECT_LT(log.size(), 400u) << "the entries of the last log only";
}

// ---- A log that cannot be written ------------------------------------------------------

// A folder that the host cannot write to. Root writes through permissions,
// so root gets a read-only mount of the folder in a mount namespace of the
// host's own; anyone else the write permission of the folder and its files
// taken away.
bool startInReadOnlyFolder(const HostSandbox& sandbox, nmclient::HostProcess* host) {
    nmclient::HostProcess::Options options = sandbox.options({"chrome-extension://a/"});
    if (geteuid() != 0) {
        const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        for (const auto& entry : fs::directory_iterator(sandbox.folder()))
            fs::permissions(entry.path(), write, fs::perm_options::remove);
        fs::permissions(sandbox.folder(), write, fs::perm_options::remove);
        return host->start(options);
    }
    const std::string folder = sandbox.folder().string();
    options.arguments = {"-m", "sh", "-c",
                         "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && shift && "
                         "exec \"$@\"",
                         "sh", folder, sandbox.executable(), "chrome-extension://a/"};
    options.executable = "/usr/bin/unshare";
    return host->start(options);
}

TEST(UnwritableLog, AHostInAReadOnlyFolderRunsNormallyAndLeavesItsLogAlone) {
    if (geteuid() == 0 && std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "root without mount namespaces: no way to make a folder read-only";
    HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    fs::copy_file(sampleLibrary(), sandbox.path("OLMEX.dll"));
    const std::string library = readFile(sandbox.path("OLMEX.dll"));
    // Over the size limit: the host would delete it, and cannot.
    const std::string oldLog(102401, 'x');
    writeFile(sandbox.path(kLogName), oldLog);
    nmclient::HostProcess host;
    ASSERT_TRUE(startInReadOnlyFolder(sandbox, &host));
    for (const std::string& frame :
         {kPing, std::string(R"({"sample":"echo"})"),
          std::string(R"({"JSONCommand":"updateDLL","data":"QUJD"})")})
        host.send(frame);
    host.closeInput();
    EXPECT_EQ(host.readAllMessages(),
              (Messages{kVersionMessage, kStatusWithVersion, kPong,
                        topicMessage("echo", R"({\"sample\":\"echo\"})"),
                        "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error updating OLMEX.dll\"}"}))
        << "the library update cannot be written either: " << host.errorText();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_TRUE(readFile(sandbox.path(kLogName)) == oldLog) << "the log was changed";
    EXPECT_EQ(readFile(sandbox.path("OLMEX.dll")), library);
}

// ---- A path too long for the host's buffers ----------------------------------------

// Nothing is written, not even for a library update: the library's path does
// not fit either, and a path that does not fit names no file.
TEST(LongPath, AnExecutableWithAPathOf300CharactersRunsWithoutWritingAnything) {
    TempDir dir;
    const std::string base = dir.path().string() + "/";
    const std::size_t rest = 300 - base.size() - kHostName.size() - 1;  // one more separator
    const fs::path folder = dir.path() / std::string(rest / 2, 'd') / std::string(rest - rest / 2 - 1, 'e');
    const fs::path executable = folder / kHostName;
    ASSERT_EQ(executable.string().size(), 300u);
    fs::create_directories(folder);
    fs::copy_file(QUORVANE_HOST_EXE, executable);
    // Beside the executable, but its path does not fit either.
    fs::copy_file(sampleLibrary(), folder / "OLMEX.dll");
    const std::string library = readFile(folder / "OLMEX.dll");

    // Whatever the host creates, in its folder or in the working folder (where
    // a log or a file with no folder in its path would go), shows here.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const fs::path& watched : {dir.path(), folder})
        ASSERT_GE(inotify_add_watch(watch, watched.c_str(), IN_CREATE | IN_MOVED_TO), 0);

    nmclient::HostProcess host;
    nmclient::HostProcess::Options options;
    options.executable = executable.string();
    options.arguments = {"chrome-extension://a/"};
    options.workingDirectory = dir.path().string();
    ASSERT_TRUE(host.start(options));
    host.send(R"({"sample":"echo"})");
    host.send(kPing);
    host.send(R"({"JSONCommand":"updateDLL","data":"QUJD"})");
    host.closeInput();
    EXPECT_EQ(host.readAllMessages(),
              (Messages{kVersionMessage, kLibraryRequest,
                        topicMessage("libraryLoadFailed", "the library's path is too long"), kPong,
                        "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error updating OLMEX.dll\"}"}));
    EXPECT_EQ(host.wait(), 0) << host.errorText();

    std::vector<std::string> created;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            created.push_back(event->len ? event->name : "?");
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    EXPECT_EQ(created, std::vector<std::string>{});
    EXPECT_EQ(readFile(folder / "OLMEX.dll"), library);
}

// ---- A library that crashes --------------------------------------------------------

TEST(LibraryCrash, TheHostDiesByTheSignalAndWhatItWroteBeforeIsWhole) {
    HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    fs::copy_file(sampleLibrary(), sandbox.path("OLMEX.dll"));
    const std::string library = readFile(sandbox.path("OLMEX.dll"));
    nmclient::HostProcess host;
    nmclient::HostProcess::Options options = sandbox.options({"chrome-extension://a/"});
    // Under the sanitizer, too, the crash is the signal's, not a report's.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    options.environment = {"ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") + ":handle_segv=0"};
    ASSERT_TRUE(host.start(options));
    const rlimit noCore{0, 0};
    ASSERT_EQ(prlimit(static_cast<pid_t>(host.processId()), RLIMIT_CORE, &noCore, nullptr), 0);

    const std::string crash = R"({"sample":"crash"})";
    host.send(R"({"sample":"echo"})");
    // The new library is the same file: the crash comes from its reload.
    host.send(updateFrame("updateDLL", library));
    host.send(crash);
    host.closeInput();
    EXPECT_EQ(host.readAllMessages(),
              (Messages{kVersionMessage, kStatusWithVersion, topicMessage("echo", R"({\"sample\":\"echo\"})"),
                        kStatusWithVersion}));
    EXPECT_EQ(host.wait(), -1);
    EXPECT_EQ(host.terminationSignal(), SIGSEGV) << host.errorText();

    EXPECT_EQ(readFile(sandbox.path("OLMEX.dll")), library) << "the update written before is whole";
    for (const auto& entry : fs::directory_iterator(sandbox.folder()))
        EXPECT_EQ(entry.path().filename().string().find("OLMEX.dll."), std::string::npos)
            << "a temporary file was left: " << entry.path();
    const std::string text = sandbox.logText();
    EXPECT_TRUE(everyLineIsAnEntry(text));
    const auto log = logMessages(text);
    EXPECT_TRUE(contains(log, "Written " + std::to_string(library.size()) + " bytes"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], crash) << "the crash frame is logged before it is handed on";
    EXPECT_EQ(log.back(), "initLibrary, browser id: 5");
}

}  // namespace
