// A Windows host marked as managed (installed for every user by a package):
// it refuses every update and every mode that would change its folder, the
// user's installation or the registry, and logs in the user's local
// application-data folder instead of beside itself.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_sandbox.h"
#include "roaming_folder.h"

namespace {

using namespace testing_support;

// Each refused mode and update command must write this line to the log in the local folder.
const char kRefusedLine[] = "**** Error: Refused: updates are managed by the package that installed this host";
const char kChromeKey[] = "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api";

// The local application-data folder's Quorvane subfolder, where a managed host writes its log.
std::string localQuorvane() {
    char folder[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE);
    return std::string(folder) + "\\Quorvane";
}

// Pairs each file name in the folder with its content and sorts them, so comparing two snapshots
// finds any added, removed or changed file, whatever order the folder was listed in.
std::vector<std::pair<std::string, std::string>> contentOf(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.emplace_back(entry.path().filename().string(), readFile(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// Opens the key for reading only to learn whether it exists, then closes it.
bool keyExists(const char* key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

class WindowsManaged : public ::testing::Test {
protected:
    WindowsManaged() { clean(); }
    ~WindowsManaged() override { clean(); }
    // Removes both the roaming installation and the local log folder, so each mode's log holds
    // only that mode's lines.
    void clean() {
        std::error_code ignored;
        fs::remove_all(roamingQuorvane(), ignored);
        fs::remove_all(localQuorvane(), ignored);
        RegDeleteKeyA(HKEY_CURRENT_USER, kChromeKey);
    }
    // The marker file beside the executable is what makes the sandboxed host managed.
    static void mark(const HostSandbox& sandbox) {
        writeFile(sandbox.folder() / "quorvane-managed", "test package\r\n");
    }
    static std::vector<std::string> localLog() {
        return logMessages(readFile(localQuorvane() + "\\native-quorvane.log"));
    }
};

TEST_F(WindowsManaged, ModesThatWouldChangeTheInstallationAreRefused) {
    // For each mode, the arguments, the expected exit code and a phrase that standard error must
    // contain.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* says;
    } kModes[] = {
        {{}, 0, "nothing was installed"},
        {{"--deploy"}, 0, "nothing was installed"},
        {{"--update", "1"}, 0, "nothing was updated"},
        {{"--uninstall"}, 1, "nothing was removed"},
    };
    // Each mode gets a fresh, marked sandbox; only --uninstall is expected to fail with exit code
    // 1.
    for (const auto& mode : kModes) {
        // Failures are labelled "install" for the run without arguments, otherwise by the first
        // argument.
        SCOPED_TRACE(mode.arguments.empty() ? std::string("install") : mode.arguments[0]);
        const HostSandbox sandbox(builtHost(), kHostName);
        mark(sandbox);
        // The snapshot is taken after marking, so the marker file is part of what must stay
        // unchanged.
        const auto before = contentOf(sandbox.folder());
        const CommandResult result = runCommand(sandbox.executable(), mode.arguments);
        EXPECT_EQ(result.exitCode, mode.exitCode);
        EXPECT_NE(result.errors.find(mode.says), std::string::npos) << result.errors;
        EXPECT_EQ(contentOf(sandbox.folder()), before) << "nothing beside the host, not even a log";
        // A refused mode creates neither the roaming installation folder nor the registration key.
        EXPECT_FALSE(fs::exists(roamingQuorvane()));
        EXPECT_FALSE(keyExists(kChromeKey));
        const auto log = localLog();
        EXPECT_NE(std::find(log.begin(), log.end(), kRefusedLine), log.end());
        // Cleared after each mode, so the next mode's refused line must come from its own run.
        clean();
    }
}

// Update commands sent over the messaging channel to a managed host.
TEST_F(WindowsManaged, UpdateCommandsAreAnsweredWithTheirFailureStatus) {
    const struct {
        const char* command;
        const char* status;
    } kCommands[] = {{"updateDLL", "Error updating OLMEX.dll"},
                     {"updateNative", "Error writing staged update file"}};
    for (const auto& command : kCommands) {
        SCOPED_TRACE(command.command);
        const HostSandbox sandbox(builtHost(), kHostName);
        mark(sandbox);
        // A library is placed beside the host so that updateDLL has a file it would replace; it is
        // part of the snapshot.
        fs::copy_file(sampleLibrary(), sandbox.folder() / "OLMEX.dll");
        const auto before = contentOf(sandbox.folder());
        // Both commands carry the built host's bytes as their payload, followed by a ping.
        const Session session =
            runSession(sandbox, {updateFrame(command.command, readFile(builtHost())), kPing});
        // After the two handshake messages, a status with code "1" must carry the command's own
        // failure text.
        EXPECT_EQ(session.messages,
                  (Messages{kVersionMessage, kStatusWithVersion,
                            std::string("{\"topic\":\"status\", \"code\":\"1\", \"data\":\"") +
                                command.status + "\"}"}));
        // Neither the library nor the executable has been replaced, and no staged file has
        // appeared.
        EXPECT_EQ(contentOf(sandbox.folder()), before);
        const auto log = localLog();
        EXPECT_NE(std::find(log.begin(), log.end(), kRefusedLine), log.end());
        clean();
    }
}

}  // namespace
