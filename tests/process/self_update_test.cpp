// Updates as processes: a new library or executable carried in a frame, the
// staged executable's own launch, and the update on behalf of a parent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host_sandbox.h"
#include "test_home.h"
#include "update/self_update.h"

using namespace quorvane;

namespace {

using namespace testing_support;

// The status a failed updateDLL answers with; both the malformed-frame test and the size-limit
// test expect exactly this text.
const std::string kUpdateFailed =
    "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error updating OLMEX.dll\"}";

// ---- updateDLL -------------------------------------------------------------------

class LibraryUpdate : public ::testing::Test {
protected:
    // The body runs after the members are initialized, so the library path is already set and each
    // test starts with a known old library to compare against.
    LibraryUpdate() { writeFile(library, "the old library"); }
    // Must stay declared before library, which is initialized from sandbox.path; members are
    // initialized in declaration order.
    HostSandbox sandbox{QUORVANE_HOST_EXE, kHostName};
    std::string library = sandbox.path("OLMEX.dll");
};

TEST_F(LibraryUpdate, WritesTheNewFileAnswersStatusZeroAndKeepsRunning) {
    // The literal is split after \x7f so that E is not read as more hex digits. The explicit
    // length keeps the bytes after the embedded NUL, which the pointer-only constructor would
    // drop.
    const std::string bytes = std::string("\x7f" "ELF new library \0\xff", 20);
    const Session session = runSession(sandbox, {updateFrame("updateDLL", bytes), kPing});
    // With a library present, the handshake ends in a status with the version, so the update's own
    // answer is the second such status, followed by the pong.
    EXPECT_EQ(session.messages, (Messages{"{\"topic\":\"hostVersion\", \"data\":\"" + kVersion + "\"}",
                                          kStatusWithVersion, kStatusWithVersion, kPong}));
    EXPECT_EQ(readFile(library), bytes);
    // Any name starting with "OLMEX.dll." counts as a leftover backup or temporary file.
    for (const auto& entry : fs::directory_iterator(sandbox.folder()))
        EXPECT_EQ(entry.path().filename().string().find("OLMEX.dll."), std::string::npos)
            << "the old library or a temporary file was left: " << entry.path();
    EXPECT_TRUE(contains(session.log, "Updating olmex.dll..."));
    EXPECT_TRUE(contains(session.log, "Done"));
    // A successful update keeps the run going, unlike a failed one, which logs "Closing...".
    EXPECT_FALSE(contains(session.log, "Closing..."));
}

TEST_F(LibraryUpdate, AHostBuiltWithoutAKeyIgnoresASignatureMember) {
    const std::string bytes = "a library";
    // The frame is built by hand so that it can carry an extra signature member next to the base64
    // data.
    const std::string frame = R"({"JSONCommand":"updateDLL","signature":"not checked","data":")" +
                              nmclient::base64(bytes) + "\"}";
    const Session session = runSession(sandbox, {frame, kPing});
    // afterHandshake drops the handshake messages, leaving the update's status and the pong.
    EXPECT_EQ(afterHandshake(session), (Messages{kStatusWithVersion, kPong}));
    EXPECT_EQ(readFile(library), bytes);
}

TEST_F(LibraryUpdate, AFailedUpdateAnswersStatusOneEndsTheRunAndKeepsTheOldFile) {
    // Each frame is malformed in one way: no data member, data whose length is not a multiple of
    // four, data with a space inside, and a member after data.
    for (const std::string& frame :
         {std::string(R"({"JSONCommand":"updateDLL"})"),
          std::string(R"({"JSONCommand":"updateDLL","data":"QUJ"})"),
          std::string(R"({"JSONCommand":"updateDLL","data":"QU JD"})"),
          std::string(R"({"JSONCommand":"updateDLL","data":"QUJD","note":"after"})")}) {
        SCOPED_TRACE(frame);
        // Removing the log before each frame keeps the checks on its last line and on "Closing..."
        // to this frame's run.
        fs::remove(sandbox.path("native-quorvane.log"));
        const Session session = runSession(sandbox, {frame, kPing});
        // Three messages: the two from the handshake and the failure status. The ping after the
        // failure is not answered.
        ASSERT_EQ(session.messages.size(), 3u);
        EXPECT_EQ(session.messages[2], kUpdateFailed);
        EXPECT_EQ(readFile(library), "the old library");
        EXPECT_EQ(session.log.back(), "Exit");
        EXPECT_TRUE(contains(session.log, "Closing..."));
        EXPECT_TRUE(contains(session.log, "Got 'terminate' command."));
    }
}

TEST_F(LibraryUpdate, AWriteCutShortByTheFileSizeLimitKeepsTheOldFile) {
    // The two handshake messages are read first, so the host is running and past its start before
    // its limit is lowered.
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    host->readMessage();
    host->readMessage();
    // Files of this process may not grow past 4 KiB: the write fails part-way.
    const rlimit limit{4096, 4096};
    // prlimit sets the limit on the host's process, not on the test's own.
    ASSERT_EQ(prlimit(static_cast<pid_t>(host->processId()), RLIMIT_FSIZE, &limit, nullptr), 0);
    // 100000 bytes is far past the 4096-byte limit, so the write stops part-way.
    host->send(updateFrame("updateDLL", std::string(100000, 'n')));
    EXPECT_EQ(host->readMessage(), kUpdateFailed);
    host->closeInput();
    EXPECT_EQ(host->wait(), 0);
    EXPECT_EQ(readFile(library), "the old library");
    for (const auto& entry : fs::directory_iterator(sandbox.folder()))
        EXPECT_EQ(entry.path().filename().string().find("OLMEX.dll."), std::string::npos)
            << "a temporary file was left: " << entry.path();
    // The log shows the write stopped at the limit's 4096 bytes before the update failed.
    EXPECT_TRUE(contains(sandbox.log(), "Written 4096 bytes"));
}

// ---- updateNative and the staged launch ------------------------------------------------

// A HOME of its own into which the host installs itself, as a user would.
class StagedUpdate : public ::testing::Test {
protected:
    // The downloaded copy, run with no arguments, installs itself into the test HOME. The library
    // is written afterwards, so the installed host's handshake answers with a status.
    StagedUpdate() {
        EXPECT_EQ(run(home.download(kHostName), {}), 0);
        writeFile(folder / "OLMEX.dll", "library");
    }

    // The working directory is the executable's own folder, and the test HOME is passed so the
    // host finds the installation it belongs to.
    nmclient::HostProcess::Options options(const fs::path& executable,
                                           std::vector<std::string> arguments) const {
        nmclient::HostProcess::Options options;
        options.executable = executable.string();
        options.arguments = std::move(arguments);
        options.workingDirectory = executable.parent_path().string();
        options.environment = home.environment();
        return options;
    }
    // -2 marks a start that failed.
    int run(const fs::path& executable, std::vector<std::string> arguments) const {
        nmclient::HostProcess process;
        if (!process.start(options(executable, std::move(arguments)))) return -2;
        // The host's output is read to its end before waiting for it to exit.
        process.readAllMessages();
        return process.wait();
    }
    // The installed host logs beside itself in the installation folder.
    std::vector<std::string> log() const { return logMessages(readFile(folder / "native-quorvane.log")); }
    // What the installed host answers to `frame` after its handshake, up to
    // the end of its run.
    Messages sendToInstalled(const std::string& frame) const {
        const Session session =
            runSession(options(regular, {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"}), {frame});
        // A failed start comes back as its error text in place of the messages, so the caller's
        // comparison fails and shows why.
        if (session.exitCode == -2) return {session.errorText};
        EXPECT_EQ(session.exitCode, 0);
        Messages messages = session.messages;
        // Drops the two handshake messages, leaving only what answered the frame.
        if (messages.size() >= 2) messages.erase(messages.begin(), messages.begin() + 2);
        return messages;
    }

    TestHome home;
    // Depends on home, which is declared above it.
    fs::path folder = home.installFolder();
    fs::path regular = folder / "quorvane-chrome-plugin.exe";
    fs::path staged = folder / "quorvane-chrome-plugin-update.exe";
    fs::path manifest = folder / "quorvane-native-manifest.json";
    // The browser's link to the manifest; the staged launch must leave its target as it was.
    fs::path link = home.path / ".config/chromium/NativeMessagingHosts/com.quorvanehq.api.json";
};

// A copy of the host that reports another version, as a new release would.
std::string newRelease(const fs::path& scratch, const std::string& version) {
    // The release is built from a copy of the tested host, so only its resource section differs.
    const fs::path copy = scratch / "new-release.exe";
    fs::copy_file(QUORVANE_HOST_EXE, copy);
    const std::string blob = (scratch / "res.bin").string();
    // embed_resources builds a resource blob holding the chrome template and the given version,
    // and objcopy swaps it in for the copy's existing .quorvane_res section.
    const std::string command =
        std::string("'") + QUORVANE_BUILD_DIR + "/embed_resources' '" + blob + "' --text 101 '" +
        QUORVANE_SOURCE_DIR + "/resources/templates/chrome.json' --translation 0 0x04b0 --string 000004b0 "
        "QuorvaneInternalVersion '" + version + "' && objcopy --remove-section .quorvane_res "
        "--add-section .quorvane_res='" + blob + "' '" + copy.string() + "'";
    // An empty string signals failure; each caller asserts the release is not empty.
    if (std::system(command.c_str()) != 0) return std::string();
    return readFile(copy);
}

TEST_F(StagedUpdate, StagesTheNewExecutableAndItsLaunchInstallsIt) {
    TempDir scratch;
    const std::string release = newRelease(scratch.path(), "9.9.9");
    ASSERT_FALSE(release.empty());

    // The host run that receives the update sends nothing for it and ends.
    nmclient::HostProcess host;
    ASSERT_TRUE(host.start(options(regular, {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"})));
    host.readMessage();
    host.readMessage();
    // Both frames go in one write, so the ping is already waiting when the host ends. The lack of
    // any answer to it proves it was never read.
    host.write(nmclient::frame(updateFrame("updateNative", release)) + nmclient::frame(kPing));
    EXPECT_EQ(host.readAllMessages(), Messages{}) << "no answer to updateNative, none to the ping after it";
    EXPECT_EQ(host.wait(), 0);

    EXPECT_EQ(readFile(staged), release);
    struct stat info {};
    ASSERT_EQ(stat(staged.c_str(), &info), 0);
    // Masking with 0777 drops the file-type bits, leaving rwxr-xr-x to compare.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_NE(readFile(manifest).find("\"path\": \"" + staged.string() + "\""), std::string::npos)
        << readFile(manifest);
    const auto runLog = log();
    EXPECT_TRUE(contains(runLog, "Patching manifest file."));
    // "Closing..." must come directly before the terminate line: the update ends the run by
    // itself.
    EXPECT_EQ(std::find(runLog.begin(), runLog.end(), "Closing...") + 1,
              std::find(runLog.begin(), runLog.end(), "Got 'terminate' command."));

    // The browser starts what the manifest names: the staged executable.
    const std::string linkBefore = fs::read_symlink(link).string();
    // Started as the browser would, from the manifest's path with the extension origin.
    EXPECT_EQ(run(staged, {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"}), 0);
    EXPECT_EQ(readFile(regular), release);
    // The old library is removed, so the new release asks for one of its own.
    EXPECT_FALSE(fs::exists(folder / "OLMEX.dll"));
    EXPECT_NE(readFile(manifest).find("\"path\": \"" + regular.string() + "\""), std::string::npos);
    EXPECT_EQ(fs::read_symlink(link).string(), linkBefore);
    const auto launchLog = log();
    EXPECT_TRUE(contains(launchLog, "Plugin launched in update mode"));
    // The update-mode launch does not create the browser links again; the existing link already
    // points at the manifest.
    EXPECT_FALSE(contains(launchLog, "Linking the manifest into the browsers' manifest folders..."));

    // The next regular start is the new release, and asks for the library.
    nmclient::HostProcess next;
    ASSERT_TRUE(next.start(options(regular, {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"})));
    next.closeInput();
    EXPECT_EQ(next.readAllMessages(),
              (Messages{"{\"topic\":\"hostVersion\", \"data\":\"9.9.9\"}", "{\"topic\":\"getDLL\"}"}));
    EXPECT_EQ(next.wait(), 0);
}

// The status an updateNative answers with when nothing could be staged.
const std::string kStagingFailed =
    "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error writing staged update file\"}";

// The launch cannot copy itself over the installed executable (its files may
// not grow past 64 KiB): the manifest names the installed one again, which
// still serves, and the update can be sent once more.
TEST_F(StagedUpdate, AFailedLaunchLeavesAManifestNamingTheInstalledExecutable) {
    TempDir scratch;
    const std::string release = newRelease(scratch.path(), "9.9.9");
    ASSERT_FALSE(release.empty());
    // Saved so the failed launch can be shown to have left the installed executable whole.
    const std::string installed = readFile(regular);
    const std::string origin = "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/";
    // A successful staging is answered by nothing, so an empty list means the staged file and
    // manifest are in place.
    ASSERT_EQ(sendToInstalled(updateFrame("updateNative", release)), Messages{});

    nmclient::HostProcess launch;
    nmclient::HostProcess::Options limited = options(staged, {"--fsize=65536", staged.string(), origin});
    // The program actually started is prlimit. Its arguments set the size limit and then name the
    // staged executable and the origin, while the working directory and HOME still come from
    // options(staged).
    limited.executable = "/usr/bin/prlimit";
    ASSERT_TRUE(launch.start(limited));
    EXPECT_EQ(launch.readAllMessages(), Messages{});
    // The launch ends with 0 even though its copy failed.
    EXPECT_EQ(launch.wait(), 0) << launch.errorText();
    EXPECT_TRUE(readFile(regular) == installed) << "the installed executable is whole";
    EXPECT_NE(readFile(manifest).find("\"path\": \"" + regular.string() + "\""), std::string::npos)
        << readFile(manifest);
    const auto launchLog = log();
    EXPECT_TRUE(contains(launchLog, "**** Error: Failed to copy new executable to the deployment folder."));
    EXPECT_TRUE(contains(launchLog, "The manifest names the installed executable again."));

    // The next start serves as before, with its library; the update then
    // goes through.
    nmclient::HostProcess next;
    ASSERT_TRUE(next.start(options(regular, {origin})));
    next.closeInput();
    // The library was kept, so the handshake answers with a status rather than a library request.
    EXPECT_EQ(next.readAllMessages(), (Messages{kVersionMessage, kStatusWithVersion}));
    EXPECT_EQ(next.wait(), 0);
    // Staging and launching again without the limit succeeds, proving the failed launch left
    // nothing in the way.
    ASSERT_EQ(sendToInstalled(updateFrame("updateNative", release)), Messages{});
    EXPECT_EQ(run(staged, {origin}), 0);
    EXPECT_TRUE(readFile(regular) == release);
}

// Staged, such a file would be what the manifest names: no browser could
// start a host any more, and the extension could never send a fix.
TEST_F(StagedUpdate, AFileThatCannotRunHereIsRefusedAndTheManifestStaysAsItWas) {
    std::string otherProcessor = readFile(QUORVANE_HOST_EXE);
    otherProcessor[18] = '\xb7';  // e_machine: AArch64
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"three bytes", "ABC"},
                 {"an executable for another processor", otherProcessor},
                 {"the library sent with the wrong command", readFile(sampleLibrary())}};
    const std::string manifestBefore = readFile(manifest);
    const std::vector<std::string> namesBefore = namesIn(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each refusal is answered with the staging failure and the run keeps the manifest
        // untouched.
        EXPECT_EQ(sendToInstalled(updateFrame("updateNative", c.bytes)), Messages{kStagingFailed});
        EXPECT_EQ(namesIn(folder), namesBefore) << "no staged or temporary file is left";
        EXPECT_EQ(readFile(manifest), manifestBefore);
        EXPECT_TRUE(contains(log(), "**** Error: Update refused: not an executable for this system"));
    }
}

// A folder whose path leaves the host's own name within the path buffers,
// but not its staged name, which is 7 characters longer.
TEST(StagedPath, AStagedPathTooLongForThePathBufferIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    std::string folder = dir.path().string();
    while (folder.size() < 230) folder += "/" + std::string(std::min<std::size_t>(60, 229 - folder.size()), 'f');
    ASSERT_EQ(folder.size(), 230u);
    fs::create_directories(folder);
    const fs::path executable = fs::path(folder) / kHostName;
    // The host's own path fits within 260 characters, so only the staged name, 7 characters
    // longer, overflows.
    ASSERT_LT(executable.string().size(), 260u);
    fs::copy_file(QUORVANE_HOST_EXE, executable);
    writeFile(fs::path(folder) / "quorvane-native-manifest.json", "the old manifest");

    nmclient::HostProcess host;
    nmclient::HostProcess::Options options;
    options.executable = executable.string();
    options.arguments = {"chrome-extension://a/"};
    options.workingDirectory = folder;
    ASSERT_TRUE(host.start(options));
    // The payload is the host itself, so only the path length can cause the refusal.
    host.send(updateFrame("updateNative", readFile(QUORVANE_HOST_EXE)));
    host.closeInput();
    // No library is present, so the handshake asks for one; then the update is answered with the
    // staging failure.
    EXPECT_EQ(host.readAllMessages(), (Messages{kVersionMessage, kLibraryRequest, kStagingFailed}));
    EXPECT_EQ(host.wait(), 0);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    // Only the log, the host and the manifest: no staged or temporary file was written.
    EXPECT_EQ(left, (std::vector<std::string>{"native-quorvane.log", kHostName, "quorvane-native-manifest.json"}));
    EXPECT_EQ(readFile(fs::path(folder) / "quorvane-native-manifest.json"), "the old manifest");
    EXPECT_TRUE(contains(logMessages(readFile(fs::path(folder) / "native-quorvane.log")),
                         "**** Error: Exe not saved, scheduling failed."));
}

TEST_F(StagedUpdate, AStagedFileThatCannotBeWrittenAnswersStatusOne) {
    fs::create_directory(staged);  // a folder where the file should go
    nmclient::HostProcess host;
    ASSERT_TRUE(host.start(options(regular, {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"})));
    host.readMessage();
    host.readMessage();
    host.send(updateFrame("updateNative", readFile(QUORVANE_HOST_EXE)));
    host.closeInput();
    EXPECT_EQ(host.readAllMessages(),
              Messages{"{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error writing staged update file\"}"});
    // The failure is answered, and the run still exits with 0.
    EXPECT_EQ(host.wait(), 0);
    EXPECT_NE(readFile(manifest).find("\"path\": \"" + regular.string() + "\""), std::string::npos)
        << "the manifest still names the regular executable";
}

// ---- --update on behalf of a parent ----------------------------------------------

class ParentUpdate : public ::testing::Test {
protected:
    // fresh sits in a download folder below target. The old executable and library are placed in
    // target, where the update must install.
    ParentUpdate() {
        fs::create_directories(fresh.parent_path());
        fs::copy_file(QUORVANE_HOST_EXE, fresh);
        writeFile(target / "OLMEX.dll", "library");
        writeFile(target / "quorvane-chrome-plugin.exe", "old executable");
    }
    int run(const std::string& parent) {
        nmclient::HostProcess process;
        nmclient::HostProcess::Options options;
        options.executable = fresh.string();
        // The second argument is the parent's process id as text, which the tests vary.
        options.arguments = {"--update", parent};
        // No input is given, since the --update mode reads no frames.
        options.inputIsNull = true;
        if (!process.start(options)) return -2;
        return process.wait(30000);
    }
    void expectInstalled() const {
        // A successful update removes the old library and replaces the executable with the running
        // copy's bytes.
        EXPECT_FALSE(fs::exists(target / "OLMEX.dll"));
        EXPECT_EQ(readFile(target / "quorvane-chrome-plugin.exe"), readFile(fresh));
        EXPECT_NE(readFile(target / "quorvane-native-manifest.json").find("quorvane-chrome-plugin.exe"),
                  std::string::npos);
    }
    std::vector<std::string> log() const {
        // The --update run logs beside the copy it runs from, in the download folder.
        return logMessages(readFile(fresh.parent_path() / "native-quorvane.log"));
    }

    TempDir dir;
    fs::path target = dir.path();
    fs::path fresh = dir.path() / "download" / "quorvane-chrome-plugin.exe";
};

// A child that ends by itself after the given number of seconds.
pid_t startSleeper(const char* seconds) {
    const pid_t child = fork();
    if (child == 0) {
        execlp("sleep", "sleep", seconds, static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit with 127 skips the test process's exit handlers in the
        // child.
        _exit(127);
    }
    return child;
}

TEST_F(ParentUpdate, AParentThatHasEndedIsNotAwaited) {
    // "0" ends the child at once; waitpid reaps it, so its id names no process when the update
    // starts.
    const pid_t ended = startSleeper("0");
    waitpid(ended, nullptr, 0);
    EXPECT_EQ(run(std::to_string(ended)), 0);
    expectInstalled();
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "Parent PID: " + std::to_string(ended)));
    EXPECT_FALSE(contains(lines, "Waiting parent process " + std::to_string(ended) + " to close..."));
}

TEST_F(ParentUpdate, TextWithoutLeadingDigitsIsProcessZero) {
    // "parent" has no leading digits and is read as id 0; the update goes ahead without waiting.
    EXPECT_EQ(run("parent"), 0);
    expectInstalled();
    EXPECT_TRUE(contains(log(), "Parent PID: 0"));
}

TEST_F(ParentUpdate, AFailedCopyLeavesTheManifestAsItWas) {
    // A folder where the copy should go: nothing can be renamed over it.
    fs::remove(target / "quorvane-chrome-plugin.exe");
    fs::create_directory(target / "quorvane-chrome-plugin.exe");
    writeFile(target / "quorvane-native-manifest.json", "the manifest naming the working host");
    // Exit code 0 even though the copy failed; the manifest is left as it was.
    EXPECT_EQ(run("parent"), 0);
    EXPECT_EQ(readFile(target / "quorvane-native-manifest.json"), "the manifest naming the working host");
    EXPECT_TRUE(fs::is_directory(target / "quorvane-chrome-plugin.exe"));
    EXPECT_TRUE(contains(log(), "**** Error: Failed to copy new executable to the deployment folder."));
}

TEST_F(ParentUpdate, ALiveParentIsAwaitedUntilItEnds) {
    const pid_t parent = startSleeper("1");
    // Only the leading digits are read, so the trailing "junk" still leaves the sleeper's id; it
    // lives about a second, so the update has to wait.
    EXPECT_EQ(run(std::to_string(parent) + "junk"), 0);
    // Reaps the sleeper after the run so no zombie is left.
    waitpid(parent, nullptr, 0);
    expectInstalled();
    const auto lines = log();
    EXPECT_TRUE(contains(lines, "Waiting parent process " + std::to_string(parent) + " to close..."));
    EXPECT_TRUE(contains(lines, "The parent process has closed!"));
}

// In-process, with the wait shortened: the suite never sleeps a minute.
TEST(ParentUpdateTimeout, AParentThatOutlivesTheWaitLeavesEverythingAsItWas) {
    TempDir dir;
    const fs::path fresh = dir.path() / "download" / "quorvane-chrome-plugin.exe";
    fs::create_directories(fresh.parent_path());
    writeFile(fresh, "new executable");
    writeFile(dir.path() / "OLMEX.dll", "library");
    // For the lifetime of this object, updateFromParent is given fresh as its executable path.
    FakeExecutablePath executable(fresh.string());
    const pid_t parent = startSleeper("30");
    const std::uint32_t saved = parentWaitMilliseconds;
    // 300 ms instead of the normal wait; the old value is restored right after the call so later
    // tests see it.
    parentWaitMilliseconds = 300;
    updateFromParent(parent);
    parentWaitMilliseconds = saved;
    // The sleeper would outlive the test, so it is killed and reaped here.
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);

    EXPECT_EQ(readFile(dir.path() / "OLMEX.dll"), "library");
    EXPECT_FALSE(fs::exists(dir.path() / "quorvane-chrome-plugin.exe"));
    const auto lines = logMessages(readFile(fresh.parent_path() / "native-quorvane.log"));
    // The log must hold exactly these three lines: nothing is logged after the timeout.
    EXPECT_EQ(lines, (std::vector<std::string>{"Parent PID: " + std::to_string(parent),
                                               "Waiting parent process " + std::to_string(parent) +
                                                   " to close...",
                                               "Timeout!"}));
}

}  // namespace

// ---- Update commands read through a pump ----------------------------------------

namespace {

class UpdateThroughPump : public ::testing::Test {
protected:
    // The sample library makes the pump and echo frames answerable and gives updateDLL a library
    // to replace.
    UpdateThroughPump() { fs::copy_file(sampleLibrary(), sandbox.path("OLMEX.dll")); }
    HostSandbox sandbox{QUORVANE_HOST_EXE, kHostName};
};

// Starts at index 2, skipping the handshake. Non-topic messages are kept under a placeholder, so
// list[k] always matches messages[k + 2].
std::vector<TopicMessage> topics(const std::vector<std::string>& messages) {
    std::vector<TopicMessage> list;
    for (std::size_t i = 2; i < messages.size(); ++i) {
        auto topic = parseTopicMessage(messages[i]);
        list.push_back(topic ? *topic : TopicMessage{"(not a topic message)", messages[i]});
    }
    return list;
}

// Without the wait, the library would be unloaded while its message entry is
// still running beneath the pump, and the host would crash.
TEST_F(UpdateThroughPump, ALibraryUpdateWaitsForTheOutermostLibraryCall) {
    const std::string version = R"({"JSONCommand":"setAddonVersion","browser":"Firefox"})";
    const std::string library = readFile(sandbox.path("OLMEX.dll"));
    const Session session =
        runSession(sandbox, {version, R"({"sample":"pump"})", updateFrame("updateDLL", library),
                             R"({"sample":"echo"})", R"({"sample":"report"})"});
    EXPECT_EQ(session.exitCode, 0) << session.errorText;
    const auto list = topics(session.messages);
    ASSERT_GE(list.size(), 4u);
    // "1" says the pump read one frame, the update, and handed it back unrun.
    EXPECT_EQ(list[0], (TopicMessage{"pumped", "1"})) << "the pump read the update but did not run it";
    // messages[3] is list[1]: the update's status comes right after the pump's answer.
    EXPECT_EQ(session.messages[3], kStatusWithVersion);
    EXPECT_EQ(list[2], (TopicMessage{"echo", R"({"sample":"echo"})"}))
        << "the frames after the update keep their order";
    const auto report = std::find_if(list.begin(), list.end(),
                                     [](const TopicMessage& m) { return m.topic == "report.version"; });
    ASSERT_NE(report, list.end());
    // The version from setAddonVersion is stored by the host and passed again to the reloaded
    // library.
    EXPECT_EQ(report->data, version)
        << "the reloaded library is given the stored version again";
}

TEST_F(UpdateThroughPump, AStagedUpdateWaitsAndThenEndsTheRun) {
    const std::string newExecutable = readFile(QUORVANE_HOST_EXE);
    const Session session =
        runSession(sandbox, {R"({"sample":"pump","count":2})", updateFrame("updateNative", newExecutable),
                             kPing, R"({"sample":"echo"})"});
    EXPECT_EQ(session.exitCode, 0) << session.errorText;
    const auto list = topics(session.messages);
    // Only the pump's answer arrives: the ping and the echo after the staged update are never
    // answered.
    ASSERT_EQ(list.size(), 1u) << "nothing after the staged update is read";
    EXPECT_EQ(list[0], (TopicMessage{"pumped", "2"}));
    EXPECT_TRUE(readFile(sandbox.path("quorvane-chrome-plugin-update.exe")) == newExecutable);
    EXPECT_EQ(session.log.back(), "Exit");
}

}  // namespace

// ---- A whole session around a library update ---------------------------------------

namespace {

// Loaded, released by the update, loaded again from the new file and released
// at the end: in the sanitizer build the host's exit code also says that
// nothing of it leaked. A library without releaseEntry is never unloaded, so
// loading its path again finds the module still there, state and all.
TEST(LibraryReload, AnUpdateBetweenFramesIsFollowedByALoadOfTheNewFile) {
    const std::string library = readFile(sampleLibrary());
    // The calls a freshly loaded sample library reports.
    const std::string freshLoad = "initLibrary(6,48) initEntry(5) message(0) message(19)";
    const struct {
        const char* variant;
        std::string calls;
    } cases[] = {
        {"", freshLoad},
        {"no_release", "initLibrary(6,48) initEntry(5) message(0) message(17) " + freshLoad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.variant ? c.variant : "with releaseEntry");
        HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
        fs::copy_file(sampleLibrary(c.variant), sandbox.path("OLMEX.dll"));
        const Session session = runSession(
            sandbox, {R"({"sample":"echo"})", updateFrame("updateDLL", library), R"({"sample":"report"})"});
        EXPECT_EQ(session.exitCode, 0) << session.errorText;
        const auto list = topics(session.messages);
        ASSERT_EQ(list.size(), 7u);
        EXPECT_EQ(list[0], (TopicMessage{"echo", R"({"sample":"echo"})"}));
        EXPECT_EQ(session.messages[3], kStatusWithVersion);
        // The last topic carries the calls the library recorded, which differ between the two
        // variants.
        EXPECT_EQ(list.back(), (TopicMessage{"report.calls", c.calls}));
        EXPECT_EQ(readFile(sandbox.path("OLMEX.dll")), library);
        // The line appears once per load: the first library and the one loaded from the new file.
        EXPECT_EQ(std::count(session.log.begin(), session.log.end(), "initLibrary, browser id: 5"), 2);
    }
}

}  // namespace
