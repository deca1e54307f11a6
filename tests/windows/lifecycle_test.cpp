// The life of an installation under Wine: installed, found by the system's
// own registry tool, checked, removed by the installed executable itself
// (through its copy in the temporary folder, since a running program's file
// cannot be deleted), checked again.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

#include "diag/version.h"
#include "host_sandbox.h"
#include "roaming_folder.h"

using namespace quorvane;

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// The browser's native-messaging registration key under the current user; the test expects its
// default value to name the installed manifest file.
const std::string kHostKey = "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api";
// The entry in the system's list of installed programs; installing must write it with the values
// checked below, and the removal must delete it.
const std::string kEntryKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quorvanehq.api";
// The host key as the check names it.
const std::string kHostPlace = "HKEY_CURRENT_USER\\" + kHostKey;

// Asks Windows for its system folder so that reg.exe is started by full path, which makes the
// registry tool the system's own.
std::string systemFolder() {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

// `reg query HKCU\KEY [arguments]`: its exit code (0 found, 1 not) and lines.
CommandResult regQuery(const std::string& key, Lines arguments = {}) {
    // Puts "query" and the full key ahead of the caller's arguments, so regQuery(kHostKey,
    // {"/ve"}) runs reg.exe query HKCU\Software\...\com.quorvanehq.api /ve.
    arguments.insert(arguments.begin(), {"query", "HKCU\\" + key});
    return runCommand(systemFolder() + "\\reg.exe", arguments);
}

// The line of `reg query` that shows value `name`, without its indent.
std::string valueLine(const CommandResult& query, const std::string& name) {
    // The name must be followed by a space right after the indent, so the whole name is matched:
    // asking for "Display" never matches "DisplayName    REG_SZ    ...".
    for (const std::string& line : linesOf(query.output)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, name.size() + 1, name + " ") == 0)
            return line.substr(start);
    }
    // An absent value yields a placeholder that can never equal an expected "name    TYPE    data"
    // line, so the failing comparison shows what is missing.
    return "(no " + name + ")";
}

class WindowsLifecycle : public ::testing::Test {
protected:
    // Cleaning both before and after lets each test start with no installation folder and no keys,
    // even when an earlier run stopped midway.
    WindowsLifecycle() { clean(); }
    ~WindowsLifecycle() override { clean(); }
    void clean() const {
        // Errors are ignored because the folder is often absent.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        // The results are ignored because the keys are often absent; RegDeleteKeyA removes a key
        // only when it has no subkeys.
        RegDeleteKeyA(HKEY_CURRENT_USER, kHostKey.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, kEntryKey.c_str());
    }

    // Members are initialised before the constructor body runs, so clean() in the constructor
    // already sees this path.
    const std::string folder = roamingQuorvane();
    // The installed executable's path: the uninstall string, the check and the removal message all
    // name it.
    const std::string installed = folder + "\\" + kHostName;
    const std::string manifest = folder + "\\quorvane-native-manifest.json";
};

TEST_F(WindowsLifecycle, InstallFindCheckUninstallFromTheInstalledFileAndCheckAgain) {
    // The sandboxed copy plays the downloaded file; starting it without arguments installs into
    // the roaming folder.
    const HostSandbox download(builtHost(), kHostName);
    ASSERT_EQ(runCommand(download.executable(), {}).exitCode, 0);

    // /ve asks reg.exe for the key's default value only.
    CommandResult query = regQuery(kHostKey, {"/ve"});
    EXPECT_EQ(query.exitCode, 0) << query.output << query.errors;
    // reg.exe separates the name, the type and the data by four spaces, which the expected lines
    // spell out.
    EXPECT_EQ(valueLine(query, "(Default)"), "(Default)    REG_SZ    " + manifest) << query.output;
    query = regQuery(kEntryKey);
    EXPECT_EQ(query.exitCode, 0) << query.output << query.errors;
    // The first word of each expected line is the value name, so for "NoRepair    REG_DWORD
    // 0x1", expected.substr(0, expected.find(' ')) picks the line "NoRepair" to compare.
    for (const std::string& expected : Lines{
             "DisplayName    REG_SZ    Quorvane Native Messaging API Host (Chrome)",
          "DisplayVersion    REG_SZ    " + kVersion, std::string("Publisher    REG_SZ    ") + QUORVANE_PUBLISHER,
          "InstallLocation    REG_SZ    " + folder,
          "UninstallString    REG_SZ    \"" + installed + "\" --uninstall", std::string("NoModify    REG_DWORD    0x1"),
          std::string("NoRepair    REG_DWORD    0x1")})
        EXPECT_EQ(valueLine(query, expected.substr(0, expected.find(' '))), expected) << query.output;

    // The check run by the installed copy must report the registration key as naming the installed
    // manifest.
    CommandResult result = runCommand(installed, {"--check"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(contains(linesOf(result.output), "ok: registration: " + kHostPlace + " names " + manifest))
        << result.output;

    // The command line the system's list of programs runs. Its output ends
    // when the copy that outlives it has ended too.
    char temporary[MAX_PATH] = {};
    // GetTempPathA returns a folder ending in a backslash, so the helper's file name is appended
    // directly.
    GetTempPathA(MAX_PATH, temporary);
    const std::string helper = std::string(temporary) + "quorvane-chrome-plugin-uninstall.exe";
    // Runs the command line from the entry's UninstallString: the installed file removes its own
    // installation.
    result = runCommand(installed, {"--uninstall"});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    const Lines lines = linesOf(result.output);
    ASSERT_FALSE(lines.empty());
    // The first line announces the helper copy; the last line shows the helper finished the
    // removal.
    EXPECT_EQ(lines.front(), "the removal continues in " + helper + " once this process has ended");
    EXPECT_EQ(lines.back(), "Quorvane for Chrome is uninstalled") << result.output;
    EXPECT_TRUE(contains(lines, "removed " + installed)) << result.output;
    // The whole folder, the running executable's own file included, is gone.
    EXPECT_FALSE(fs::exists(folder));
    // reg query exits with 1 when the key is not found.
    EXPECT_EQ(regQuery(kHostKey).exitCode, 1);
    EXPECT_EQ(regQuery(kEntryKey).exitCode, 1);

    // The downloaded copy still exists and now checks against a registration that is gone.
    result = runCommand(download.executable(), {"--check"});
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_FALSE(linesOf(result.output).empty());
    EXPECT_EQ(linesOf(result.output).front(),
              "error: registration: " + kHostPlace +
                  " is missing. To mend: install again: start quorvane-chrome-plugin.exe without arguments. "
                  "The browser says \"Specified native messaging host not found.\"");

    // A second removal is harmless: exit code 0 and a single line ending in CRLF.
    result = runCommand(download.executable(), {"--uninstall"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "Quorvane for Chrome is not installed: nothing to remove\r\n");
    // After the removal the download installs again, and the installed copy checks out once more.
    EXPECT_EQ(runCommand(download.executable(), {}).exitCode, 0) << "installing again";
    EXPECT_EQ(runCommand(installed, {"--check"}).exitCode, 0);
}

// The staged launch of a newer host brings the entry's version up to date.
TEST_F(WindowsLifecycle, TheStagedLaunchRefreshesTheEntrysVersion) {
    const HostSandbox download(builtHost(), kHostName);
    ASSERT_EQ(runCommand(download.executable(), {}).exitCode, 0);
    // The build in the "next" folder is staged beside a fresh installation under the name that a
    // staged update takes.
    const HostSandbox staged((testExecutableFolder() / "next" / kHostName).string(),
                             "quorvane-chrome-plugin-update.exe");
    // Started with an extension origin as its argument, the way the browser starts a host.
    ASSERT_EQ(runCommand(staged.executable(), {"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"}).exitCode,
              0);
    // The version is read from the staged file's own resource.
    const std::string next = readVersionString(staged.executable().c_str());
    // The two builds must differ, or the entry would show the expected version even without any
    // refresh.
    ASSERT_NE(next, kVersion);
    const CommandResult query = regQuery(kEntryKey, {"/v", "DisplayVersion"});
    EXPECT_EQ(valueLine(query, "DisplayVersion"), "DisplayVersion    REG_SZ    " + next) << query.output;
}

}  // namespace
