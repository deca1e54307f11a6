// A host that a package installed for every user: the marker beside it
// makes it refuse every way of changing itself, and it logs in the user's
// own state folder instead of beside itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_sandbox.h"
#include "test_home.h"

namespace {

using namespace testing_support;

// Name of the marker file that mark() writes beside the host; the last test expects it and the
// host to be the only two names in the sandbox folder after a run.
const std::string kMarker = "quorvane-managed";
// Every refusal writes this line to the user's state log, and both refusal tests look for it there
// rather than beside the host.
const std::string kRefusedLine = "**** Error: Refused: updates are managed by the package that installed this host";

// Every file of `folder` (no deeper) with its bytes.
std::vector<std::pair<std::string, std::string>> contentOf(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.emplace_back(entry.path().filename().string(), readFile(entry.path()));
    // Sorting by name makes the comparison with an earlier snapshot independent of the order in
    // which the directory is listed.
    std::sort(files.begin(), files.end());
    return files;
}

// The paths below `folder`, relative to it, sorted.
std::vector<std::string> treeOf(const fs::path& folder) {
    std::vector<std::string> paths;
    // The recursive iterator yields folders as well as files, so the expected tree at the test
    // below lists each parent folder on its own line.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.push_back(fs::relative(entry.path(), folder).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

class Managed : public ::testing::Test {
protected:
    // Must be called before the host runs, since the marker has to be beside the executable when
    // the host starts.
    void mark(const HostSandbox& sandbox) { writeFile(sandbox.folder() / kMarker, "test package\n"); }
    // A packaged host logs under the test HOME's .local/state/Quorvane, so this is where its
    // refusal line is looked for.
    std::vector<std::string> stateLog() const {
        return logMessages(readFile(testHome.path / ".local/state/Quorvane/native-quorvane.log"));
    }
    // Each test gets a HOME of its own; environment() hands it to the host so nothing outside the
    // test's folder is touched.
    TestHome testHome;
};

// One way of asking a packaged host to change itself: the name the sandboxed host is given, its
// arguments, the exit code expected and the tail of the error text that follows the fixed prefix.
struct RefusedMode {
    const char* name;
    const char* executableName;
    std::vector<std::string> arguments;
    int exitCode;
    const char* says;
};

// Install, Deploy and Uninstall expect exit code 1, while the two update modes expect 0;
// Uninstall's text also points to the package manager.
const RefusedMode kRefusedModes[] = {
    {"Install", "quorvane-chrome-plugin.exe", {}, 1, "nothing was installed"},
    {"Deploy", "quorvane-firefox-plugin.exe", {"--deploy"}, 1, "nothing was installed"},
    {"UpdateFromParent", "quorvane-chrome-plugin.exe", {"--update", "1"}, 0, "nothing was updated"},
    {"StagedUpdateLaunch", "quorvane-chrome-plugin-update.exe", {}, 0, "nothing was updated"},
    {"Uninstall", "quorvane-opera-plugin.exe", {"--uninstall"}, 1,
     "nothing was removed; remove the package with the package manager"},
};

// GoogleTest finds this overload for the parameter type, so failure output names the mode instead
// of dumping the struct's bytes.
void PrintTo(const RefusedMode& mode, std::ostream* out) { *out << mode.name; }

class RefusedModes : public Managed, public ::testing::WithParamInterface<RefusedMode> {};

TEST_P(RefusedModes, SayWhyChangeNothingAndLogInTheUsersStateFolder) {
    const RefusedMode& mode = GetParam();
    const HostSandbox sandbox(QUORVANE_HOST_EXE, mode.executableName);
    mark(sandbox);
    // A user's own installation beside the package stays whatever is asked.
    const fs::path ownInstallation = testHome.installFolder();
    // The user's own installation is created before the snapshot, so the tree check below proves
    // its manifest is still the only file in it.
    fs::create_directories(ownInstallation);
    writeFile(ownInstallation / "quorvane-native-manifest.json", "{}");
    const auto folderBefore = contentOf(sandbox.folder());

    // The host gets only the mode's arguments and the test HOME; the marker is already in place.
    const CommandResult result = runCommand(sandbox.executable(), mode.arguments, testHome.environment());

    EXPECT_EQ(result.exitCode, mode.exitCode);
    EXPECT_NE(result.errors.find("error: this host was installed by a package for every user of this "
                                 "machine: " + std::string(mode.says)),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(contentOf(sandbox.folder()), folderBefore) << "nothing written beside the host, no log";
    // Expected: the own installation's manifest and the new state log, with nothing else written
    // under HOME.
    EXPECT_EQ(treeOf(testHome.path),
              (std::vector<std::string>{".local", ".local/share", ".local/share/Quorvane",
                                        ".local/share/Quorvane/quorvane-native-manifest.json",
                                        ".local/state", ".local/state/Quorvane",
                                        ".local/state/Quorvane/native-quorvane.log"}));
    const auto log = stateLog();
    EXPECT_TRUE(contains(log, kRefusedLine)) << ::testing::PrintToString(log);
}

// The name generator makes each instance's name end in the mode's name, for example
// Modes/RefusedModes.SayWhyChangeNothingAndLogInTheUsersStateFolder/Install.
INSTANTIATE_TEST_SUITE_P(Modes, RefusedModes, ::testing::ValuesIn(kRefusedModes),
                         [](const ::testing::TestParamInfo<RefusedMode>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Managed, UpdateCommandsAreAnsweredWithTheirFailureStatusAndEndTheRun) {
    // Each update command paired with the failure status a packaged host answers it with.
    const struct {
        const char* command;
        const char* status;
    } kCommands[] = {{"updateDLL", "Error updating OLMEX.dll"},
                     {"updateNative", "Error writing staged update file"}};
    for (const auto& command : kCommands) {
        SCOPED_TRACE(command.command);
        // A fresh sandbox per command, because the refusal ends the run and the folder snapshot
        // must start unchanged.
        const HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
        mark(sandbox);
        // With a library present, the handshake ends in a status with the version rather than a
        // library request, and updateDLL has an existing file that must stay.
        fs::copy_file(sampleLibrary(), sandbox.folder() / "OLMEX.dll");
        const auto folderBefore = contentOf(sandbox.folder());
        auto options = sandbox.options({"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
        options.environment = testHome.environment();

        // The payload is the host's own executable, so the refusal cannot come from bad content;
        // the second ping shows whether the run goes on.
        const Session session =
            runSession(options, {kPing, updateFrame(command.command, readFile(QUORVANE_HOST_EXE)), kPing});

        // Version, status, pong, then the failure status built from the command's text; nothing
        // answers the last ping.
        EXPECT_EQ(session.messages,
                  (Messages{kVersionMessage, kStatusWithVersion, kPong,
                            std::string("{\"topic\":\"status\", \"code\":\"1\", \"data\":\"") +
                                command.status + "\"}"}))
            << "the ping after the refusal is not read: the run has ended";
        EXPECT_EQ(contentOf(sandbox.folder()), folderBefore);
        const auto log = stateLog();
        EXPECT_TRUE(contains(log, kRefusedLine)) << ::testing::PrintToString(log);
        // "Closing..." in the state log confirms the refusal ended the run rather than the end of
        // input.
        EXPECT_TRUE(contains(log, "Closing..."));
    }
}

TEST_F(Managed, WithoutAStateFolderTheHostKeepsNoLogAndStillServes) {
    const HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    mark(sandbox);
    auto options = sandbox.options({"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
    // Both variables are set empty, so the host has no state folder to log in.
    options.environment = {"HOME=", "XDG_STATE_HOME="};
    const Session session = runSession(options, {kPing});
    // No library is in the sandbox, so the handshake asks for one; the ping is still answered.
    EXPECT_EQ(session.messages, (Messages{kVersionMessage, kLibraryRequest, kPong}));
    // Only the host and the marker remain: no log or other file was written beside a packaged
    // host.
    EXPECT_EQ(namesIn(sandbox.folder()), (std::vector<std::string>{kHostName, kMarker}));
    EXPECT_FALSE(fs::exists(sandbox.folder() / "native-quorvane.log")) << "never a log beside a packaged host";
}

}  // namespace
