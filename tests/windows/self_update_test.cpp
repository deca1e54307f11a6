// The Windows host's updates under Wine: a new 32-bit library over a loaded
// one, a staged executable and its launch, and the update for a parent.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_sandbox.h"
#include "roaming_folder.h"

namespace {

using namespace testing_support;

// Windows will not replace the file of a loaded DLL: the update works only
// because the host releases the library before it writes.
TEST(WindowsUpdate, ANewLibraryReplacesTheLoadedOneAndIsLoadedNext) {
    // A sandboxed host with the sample library beside it under the name the host loads.
    HostSandbox sandbox{builtHost(), kHostName};
    fs::copy_file(sampleLibrary(), sandbox.path("OLMEX.dll"));
    // The replacement is the "no_release" build of the sample library; its exact bytes are
    // compared after the session.
    const std::string replacement = readFile(sampleLibrary("no_release"));
    // The echo request makes the host load and use the first library before the update; the report
    // request then goes to whichever library is loaded afterwards.
    const Session session = runSession(
        sandbox, {R"({"sample":"echo"})", updateFrame("updateDLL", replacement), R"({"sample":"report"})"});
    // At least five messages are needed to reach index 3, the status that must carry the version.
    ASSERT_GE(session.messages.size(), 5u);
    EXPECT_EQ(session.messages[3], kStatusWithVersion);
    // The file on disk holds exactly the replacement's bytes.
    EXPECT_EQ(readFile(sandbox.path("OLMEX.dll")), replacement);
    // Finds the first message whose text contains "report.calls".
    const auto calls = std::find_if(session.messages.begin(), session.messages.end(),
                                    [](const std::string& m) { return m.find("report.calls") != std::string::npos; });
    ASSERT_NE(calls, session.messages.end());
    // The call list begins with initLibrary, so the report comes from a library that was
    // initialised afresh rather than one carrying over the earlier echo's calls.
    EXPECT_EQ(parseTopicMessage(*calls)->data, "initLibrary(6,24) initEntry(5) message(0) message(19)")
        << "the new library was loaded afresh";
    EXPECT_EQ(session.exitCode, 0);
}

TEST(WindowsUpdate, AStagedExecutableRedeploysItselfWhenLaunched) {
    const fs::path installed = roamingQuorvane();
    std::error_code ignored;
    // Removes any earlier installation so that the files checked below can only have come from
    // this launch.
    fs::remove_all(installed, ignored);
    HostSandbox sandbox{builtHost(), kHostName};
    const std::string release = readFile(builtHost());

    // The staged payload is the built host itself, and a ping follows it.
    const Session staging = runSession(sandbox, {updateFrame("updateNative", release), R"({"JSONCommand":"ping"})"});
    EXPECT_EQ(staging.messages.size(), 2u) << "only the handshake: nothing answers the update";
    // The staged file lies beside the sandboxed host, and the sandbox's manifest now points at it,
    // so the next start of the host runs the staged file.
    const fs::path staged = sandbox.path("quorvane-chrome-plugin-update.exe");
    EXPECT_EQ(readFile(staged), release);
    EXPECT_NE(readFile(sandbox.path("quorvane-native-manifest.json"))
                  .find("\"path\": \"quorvane-chrome-plugin-update.exe\""),
              std::string::npos);

    nmclient::HostProcess launch;
    // Started with an extension origin as its argument, as the browser starts the host.
    auto options = sandbox.options({"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
    options.executable = staged.string();
    ASSERT_TRUE(launch.start(options));
    // In update mode the launch sends no messages at all.
    EXPECT_EQ(launch.readAllMessages(), std::vector<std::string>{});
    EXPECT_EQ(launch.wait(), 0);
    // The launch installs into the roaming folder: the release bytes under the regular name, with
    // a manifest naming that regular name.
    EXPECT_EQ(readFile(installed / "quorvane-chrome-plugin.exe"), release);
    EXPECT_NE(readFile(installed / "quorvane-native-manifest.json")
                  .find("\"path\": \"quorvane-chrome-plugin.exe\""),
              std::string::npos);
    // The log beside the sandboxed host records update mode and shows that the registry was not
    // written.
    const auto log = logMessages(readFile(sandbox.path("native-quorvane.log")));
    EXPECT_TRUE(contains(log, "Plugin launched in update mode"));
    EXPECT_FALSE(contains(log, "Writing registry..."));
    // Removes the installation and the entry of the programs list that the launch wrote.
    fs::remove_all(installed, ignored);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quorvanehq.api");
}

// The status sent when a staged update is refused.
const std::string kStagingFailed =
    "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error writing staged update file\"}";

// The host installed by hand into the roaming folder, its manifest naming it.
class InstalledHost : public ::testing::Test {
protected:
    // Starts from an empty roaming folder holding a copy of the host and a placeholder manifest;
    // because of the placeholder's text, the tests can tell whether the manifest was rewritten.
    InstalledHost() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        fs::create_directories(folder);
        fs::copy_file(builtHost(), regular);
        writeFile(manifest, "the manifest naming quorvane-chrome-plugin.exe");
    }
    ~InstalledHost() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Runs the given executable in the installation folder, as the browser would, and returns its
    // messages.
    Messages run(const fs::path& executable, const std::vector<std::string>& frames) const {
        nmclient::HostProcess::Options options;
        options.executable = executable.string();
        options.arguments = {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"};
        options.workingDirectory = folder.string();
        const Session session = runSession(options, frames);
        // A session with exit code -2 is returned as its error text alone, so the caller's
        // comparison prints that text.
        if (session.exitCode == -2) return {session.errorText};
        EXPECT_EQ(session.exitCode, 0);
        return session.messages;
    }
    // The log the host writes beside itself in the installation folder.
    std::vector<std::string> log() const { return logMessages(readFile(folder / "native-quorvane.log")); }

    fs::path folder = roamingQuorvane();
    fs::path regular = folder / "quorvane-chrome-plugin.exe";
    fs::path staged = folder / "quorvane-chrome-plugin-update.exe";
    fs::path manifest = folder / "quorvane-native-manifest.json";
};

TEST_F(InstalledHost, AFileThatIsNotAnI386ExecutableIsNeverStaged) {
    std::string otherMachine = readFile(builtHost());
    // The 4-byte value at 0x3c is the offset of the PE signature; the header's Machine field
    // follows the 4-byte signature, at peOffset+4 and peOffset+5, little-endian.
    std::uint32_t peOffset = 0;
    std::memcpy(&peOffset, otherMachine.data() + 0x3c, 4);
    otherMachine[peOffset + 4] = '\x64';  // IMAGE_FILE_MACHINE_AMD64, 0x8664
    otherMachine[peOffset + 5] = '\x86';
    // The payloads are too short to be an image, a valid image for another machine, and a library
    // instead of an executable.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {{"three bytes", "ABC"},
                 {"an x86-64 image", otherMachine},
                 {"the library sent with the wrong command", readFile(sampleLibrary())}};
    // Each case must leave the folder's file list exactly as it was before the loop.
    const std::vector<std::string> before = namesIn(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Messages messages = run(regular, {updateFrame("updateNative", c.bytes)});
        // After the handshake, each refusal is answered with kStagingFailed.
        EXPECT_EQ(messages, (Messages{kVersionMessage, kLibraryRequest, kStagingFailed}));
        EXPECT_EQ(namesIn(folder), before);
        EXPECT_EQ(readFile(manifest), "the manifest naming quorvane-chrome-plugin.exe");
        EXPECT_TRUE(contains(log(), "**** Error: Update refused: not an executable for this system"));
    }
}

// Another host of the installation still runs (another port of the browser):
// Windows will not replace its file, but lets it be renamed. Under Wine an
// open handle stands in for the running image; with FILE_SHARE_DELETE it may
// be renamed, as a running image may, and without, it cannot.
TEST_F(InstalledHost, AStagedLaunchWhileTheInstalledExecutableIsInUse) {
    // The same program with a few bytes after its sections: another file.
    const std::string release = readFile(builtHost()) + "a newer release";
    // The bytes first installed, compared against when the replacement is refused.
    const std::string installed = readFile(regular);
    const struct {
        const char* name;
        DWORD share;
        bool replaced;
    } cases[] = {{"renaming allowed", FILE_SHARE_READ | FILE_SHARE_DELETE, true},
                 {"renaming refused", FILE_SHARE_READ, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores the regular executable, because the renaming case replaces it.
        fs::copy_file(builtHost(), regular, fs::copy_options::overwrite_existing);
        // An accepted staging gets no status answer, only the version message and the library
        // request.
        EXPECT_EQ(run(regular, {updateFrame("updateNative", release)}),
                  (Messages{kVersionMessage, kLibraryRequest}));
        ASSERT_EQ(readFile(staged), release);

        // The open handle with the case's share mode stands in for the other running host.
        HANDLE inUse = CreateFileA(regular.string().c_str(), GENERIC_READ, c.share, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(inUse, INVALID_HANDLE_VALUE);
        // The staged executable, run without frames, answers nothing.
        EXPECT_EQ(run(staged, {}), Messages{});
        // The handle is closed before the comparisons and before the next case copies over the
        // file.
        CloseHandle(inUse);

        EXPECT_EQ(readFile(regular), c.replaced ? release : installed);
        EXPECT_NE(readFile(manifest).find("\"path\": \"quorvane-chrome-plugin.exe\""), std::string::npos)
            << readFile(manifest);
        // Exactly three names: the staged file stays, and neither a set-aside copy of the regular
        // file nor a temporary file remains.
        EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"quorvane-chrome-plugin-update.exe",
                                                     "quorvane-chrome-plugin.exe",
                                                     "quorvane-native-manifest.json"}))
            << "nothing set aside or half-written is left";
        // Only when renaming was refused does the log say that the manifest was pointed back at
        // the installed executable.
        if (!c.replaced) {
            EXPECT_TRUE(contains(log(), "The manifest names the installed executable again."));
        }
    }
}

TEST(WindowsUpdate, AnUpdateForAnEndedParentInstallsIntoTheFolderAbove) {
    TempDir dir;
    // The fresh host lives in a "download" subfolder; the folder above it plays the parent's
    // installation.
    const fs::path fresh = dir.path() / "download" / "quorvane-chrome-plugin.exe";
    fs::create_directories(fresh.parent_path());
    fs::copy_file(builtHost(), fresh);
    // This file stands for a library of the old installation; after the update it must be gone.
    writeFile(dir.path() / "olmex.dll", "library");

    // A parent that has already ended.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION parent{};
    // A writable array, because CreateProcessA may modify the command line it is given.
    char command[] = "cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &parent));
    // Waits up to ten seconds, so the parent has ended before its id is handed to the update.
    WaitForSingleObject(parent.hProcess, 10000);
    // The id is kept after both handles are closed; the update receives only this number.
    const DWORD parentId = parent.dwProcessId;
    CloseHandle(parent.hThread);
    CloseHandle(parent.hProcess);

    nmclient::HostProcess update;
    nmclient::HostProcess::Options options;
    options.executable = fresh.string();
    // --update takes the parent's process id as its argument.
    options.arguments = {"--update", std::to_string(parentId)};
    // The host gets no messaging input in this mode.
    options.inputIsNull = true;
    ASSERT_TRUE(update.start(options));
    EXPECT_EQ(update.wait(), 0);
    // The update ran in the folder above the download: the old library is removed, and both the
    // executable and the manifest are written there.
    EXPECT_FALSE(fs::exists(dir.path() / "olmex.dll"));
    EXPECT_EQ(readFile(dir.path() / "quorvane-chrome-plugin.exe"), readFile(fresh));
    EXPECT_NE(readFile(dir.path() / "quorvane-native-manifest.json").find("quorvane-chrome-plugin.exe"),
              std::string::npos);
    // The log is written beside the fresh copy in the download folder and records the parent id it
    // was given.
    const auto log = logMessages(readFile(fresh.parent_path() / "native-quorvane.log"));
    EXPECT_TRUE(contains(log, "Parent PID: " + std::to_string(parentId)));
}

}  // namespace
