// The Windows host's updates under Wine: a new 32-bit library over a loaded
// one, a staged executable and its launch, and the update for a parent.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host_sandbox.h"

namespace {

using namespace testing_support;

// Windows will not replace the file of a loaded DLL: the update works only
// because the host releases the library before it writes.
TEST(WindowsUpdate, ANewLibraryReplacesTheLoadedOneAndIsLoadedNext) {
    HostSandbox sandbox{builtHost(), kHostName};
    fs::copy_file(sampleLibrary(), sandbox.path("OLMEX.dll"));
    const std::string replacement = readFile(sampleLibrary("no_release"));
    const Session session = runSession(
        sandbox, {R"({"sample":"echo"})", updateFrame("updateDLL", replacement), R"({"sample":"report"})"});
    ASSERT_GE(session.messages.size(), 5u);
    EXPECT_EQ(session.messages[3], kStatusWithVersion);
    EXPECT_EQ(readFile(sandbox.path("OLMEX.dll")), replacement);
    const auto calls = std::find_if(session.messages.begin(), session.messages.end(),
                                    [](const std::string& m) { return m.find("report.calls") != std::string::npos; });
    ASSERT_NE(calls, session.messages.end());
    EXPECT_EQ(parseTopicMessage(*calls)->data, "initLibrary(6,24) initEntry(5) message(0) message(19)")
        << "the new library was loaded afresh";
    EXPECT_EQ(session.exitCode, 0);
}

std::string roamingQuorvane() {
    char folder[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE);
    return std::string(folder) + "\\Quorvane";
}

TEST(WindowsUpdate, AStagedExecutableRedeploysItselfWhenLaunched) {
    const fs::path installed = roamingQuorvane();
    std::error_code ignored;
    fs::remove_all(installed, ignored);
    HostSandbox sandbox{builtHost(), kHostName};
    const std::string release = readFile(builtHost());

    const Session staging = runSession(sandbox, {updateFrame("updateNative", release), R"({"JSONCommand":"ping"})"});
    EXPECT_EQ(staging.messages.size(), 2u) << "only the handshake: nothing answers the update";
    const fs::path staged = sandbox.path("quorvane-chrome-plugin-update.exe");
    EXPECT_EQ(readFile(staged), release);
    EXPECT_NE(readFile(sandbox.path("quorvane-native-manifest.json"))
                  .find("\"path\": \"quorvane-chrome-plugin-update.exe\""),
              std::string::npos);

    nmclient::HostProcess launch;
    auto options = sandbox.options({"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/"});
    options.executable = staged.string();
    ASSERT_TRUE(launch.start(options));
    EXPECT_EQ(launch.readAllMessages(), std::vector<std::string>{});
    EXPECT_EQ(launch.wait(), 0);
    EXPECT_EQ(readFile(installed / "quorvane-chrome-plugin.exe"), release);
    EXPECT_NE(readFile(installed / "quorvane-native-manifest.json")
                  .find("\"path\": \"quorvane-chrome-plugin.exe\""),
              std::string::npos);
    const auto log = logMessages(readFile(sandbox.path("native-quorvane.log")));
    EXPECT_TRUE(contains(log, "Plugin launched in update mode"));
    EXPECT_FALSE(contains(log, "Writing registry..."));
    fs::remove_all(installed, ignored);
}

TEST(WindowsUpdate, AnUpdateForAnEndedParentInstallsIntoTheFolderAbove) {
    TempDir dir;
    const fs::path fresh = dir.path() / "download" / "quorvane-chrome-plugin.exe";
    fs::create_directories(fresh.parent_path());
    fs::copy_file(builtHost(), fresh);
    writeFile(dir.path() / "olmex.dll", "library");

    // A parent that has already ended.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION parent{};
    char command[] = "cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &parent));
    WaitForSingleObject(parent.hProcess, 10000);
    const DWORD parentId = parent.dwProcessId;
    CloseHandle(parent.hThread);
    CloseHandle(parent.hProcess);

    nmclient::HostProcess update;
    nmclient::HostProcess::Options options;
    options.executable = fresh.string();
    options.arguments = {"--update", std::to_string(parentId)};
    options.inputIsNull = true;
    ASSERT_TRUE(update.start(options));
    EXPECT_EQ(update.wait(), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "olmex.dll"));
    EXPECT_EQ(readFile(dir.path() / "quorvane-chrome-plugin.exe"), readFile(fresh));
    EXPECT_NE(readFile(dir.path() / "quorvane-native-manifest.json").find("quorvane-chrome-plugin.exe"),
              std::string::npos);
    const auto log = logMessages(readFile(fresh.parent_path() / "native-quorvane.log"));
    EXPECT_TRUE(contains(log, "Parent PID: " + std::to_string(parentId)));
}

}  // namespace
