// Installation under Wine: the host copied under each flavour's name and
// started without arguments installs into the prefix's roaming folder and
// registers its manifest under HKEY_CURRENT_USER.
#include <gtest/gtest.h>

#include <windows.h>

#include "host_sandbox.h"
#include "roaming_folder.h"

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// One flavour of the host: the name it is copied under, its folder below base, the
// HKEY_CURRENT_USER key it registers, and the template its manifest comes from.
struct Installation {
    std::string executableName;
    std::string folderName;  // below Quorvane; empty for none
    std::string registryKey;
    std::string templateName;
};

// Order matters: the second test takes index 1 as the opera flavour. Chrome's empty folder name
// makes it install straight into base.
const std::vector<Installation> kInstallations = {
    {"quorvane-firefox-plugin.exe", "firefox",
     "Software\\Mozilla\\NativeMessagingHosts\\com.quorvanehq.api.firefox", "firefox"},
    {"quorvane-opera-plugin.exe", "opera",
     "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api.opera", "opera"},
    {"quorvane-chrome-plugin.exe", "",
     "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api", "chrome"},
};

// The key's default value as stored, terminating NUL included.
std::string registryDefault(const std::string& key, DWORD* type) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return "(no key)";
    char value[1024];
    // RegQueryValueExA takes the buffer's size in bytes and writes back the number of bytes it
    // stored, so the string built below keeps the terminator.
    DWORD size = sizeof value;
    const LONG result =
        RegQueryValueExA(opened, nullptr, nullptr, type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(opened);
    // A value longer than the 1024-byte buffer makes the query fail, so it also reads as "(no
    // value)".
    return result == ERROR_SUCCESS ? std::string(value, size) : "(no value)";
}

// The prefix is this build's own; each test starts and ends without an
// installation in it.
class WindowsInstall : public ::testing::Test {
protected:
    // Cleaning on construction as well as destruction means leftovers from an earlier run that
    // stopped midway cannot change the results.
    WindowsInstall() { clean(); }
    ~WindowsInstall() override { clean(); }
    void clean() {
        std::error_code ignored;
        // The error_code overload keeps a missing folder from throwing.
        fs::remove_all(base, ignored);
        for (const Installation& flavour : kInstallations) {
            RegDeleteKeyA(HKEY_CURRENT_USER, flavour.registryKey.c_str());
            // The last part of the registry key, e.g. "com.quorvanehq.api.firefox", also names the
            // flavour's Uninstall key.
            const std::string host = flavour.registryKey.substr(flavour.registryKey.rfind('\\') + 1);
            RegDeleteKeyA(HKEY_CURRENT_USER,
                          ("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + host).c_str());
        }
    }
    // An empty name gives base itself, which is chrome's target.
    std::string folder(const std::string& last) const { return last.empty() ? base : base + "\\" + last; }

    const std::string base = roamingFolder() + "\\Quorvane";
};

TEST_F(WindowsInstall, EachFlavourInstallsWritesItsManifestAndRegistersItsFullPath) {
    // With no roaming folder, base would be only the suffix and installation would go somewhere
    // unrelated.
    ASSERT_NE(base, "\\Quorvane") << "the prefix has no roaming folder";
    for (const Installation& flavour : kInstallations) {
        SCOPED_TRACE(flavour.executableName);
        const std::string target = folder(flavour.folderName);
        fs::create_directories(target);
        // Windows names match without regard to case.
        writeFile(target + "\\olmex.dll", "an old library");

        const HostSandbox sandbox(builtHost(), flavour.executableName);
        nmclient::HostProcess host;
        auto options = sandbox.options({});
        // With no arguments and a null input, the host takes its installation path, which its log
        // reports as "With command: 2".
        options.inputIsNull = true;
        ASSERT_TRUE(host.start(options));
        ASSERT_EQ(host.wait(), 0);

        const std::string manifest = target + "\\quorvane-native-manifest.json";
        std::string expected = readFile(fs::path(QUORVANE_TEMPLATE_DIR) / (flavour.templateName + ".json"));
        // The 8 characters are "EXE_PATH": the manifest names the bare executable, while the
        // registry gets the manifest's full path.
        expected.replace(expected.find("EXE_PATH"), 8, flavour.executableName);
        EXPECT_EQ(readFile(manifest), expected);
        EXPECT_EQ(readFile(target + "\\" + flavour.executableName), readFile(sandbox.executable()));
        EXPECT_FALSE(fs::exists(target + "\\olmex.dll"));

        DWORD type = 0;
        // The appended NUL matches the terminator that registryDefault keeps.
        EXPECT_EQ(registryDefault(flavour.registryKey, &type), manifest + '\0');
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

        EXPECT_EQ(sandbox.log(),
                  (Lines{"Started", "Location: " + sandbox.executable(), "With command: 2",
                         "Using folder for deployment: " + target, "Created directory with result: 1",
                         "Copying myself...", "Extracting manifest...",
                         "Written " + std::to_string(expected.size()) + " bytes", "Done",
                         "Deleting olmex.dll...", "Writing registry...",
                         "Successfully registered to HKEY_CURRENT_USER"}));
    }
}

TEST_F(WindowsInstall, ASecondInstallationSucceedsAndKeepsTheSameValue) {
    const HostSandbox sandbox(builtHost(), "quorvane-opera-plugin.exe");
    const std::string key = kInstallations[1].registryKey;
    // The second run finds the folder, copy and key already in place and must still succeed and
    // leave the same value.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first" : "second");
        // Removing the log between runs makes back() show what this run wrote, not a line left
        // over from the first run.
        fs::remove(sandbox.path("native-quorvane.log"));
        nmclient::HostProcess host;
        auto options = sandbox.options({});
        options.inputIsNull = true;
        ASSERT_TRUE(host.start(options));
        ASSERT_EQ(host.wait(), 0);
        DWORD type = 0;
        EXPECT_EQ(registryDefault(key, &type), folder("opera") + "\\quorvane-native-manifest.json" + '\0');
        EXPECT_EQ(sandbox.log().back(), "Successfully registered to HKEY_CURRENT_USER");
    }
}

}  // namespace
