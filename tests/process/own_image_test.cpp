// A running host is its own image, whatever file now has its name: an update
// renames a new file over the executable while other hosts of the same
// installation go on running.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host_sandbox.h"
#include "test_home.h"

namespace {

using namespace testing_support;

const std::string kManifestName = "quorvane-native-manifest.json";

// Renames a copy of the host without its templates and version over `path`,
// as `cp exe exe.tmp && mv exe.tmp exe` would: after it the file that has
// the running host's name can tell neither.
bool replaceWithStrippedCopy(const std::string& path) {
    const std::string temporary = path + ".tmp";
    const std::string command = std::string("objcopy --remove-section .quorvane_res '") +
                                QUORVANE_HOST_EXE + "' '" + temporary + "'";
    if (std::system(command.c_str()) != 0) return false;
    std::error_code failed;
    fs::rename(temporary, path, failed);
    return !failed;
}

bool manifestNames(const fs::path& manifest, const std::string& executable) {
    return readFile(manifest).find("\"path\": \"" + executable + "\"") != std::string::npos;
}

TEST(ReplacedExecutable, TheRunningHostKeepsItsVersionAndTemplates) {
    HostSandbox sandbox{QUORVANE_HOST_EXE, kHostName};
    auto host = sandbox.start();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->readMessage(), kVersionMessage);
    EXPECT_EQ(host->readMessage(), kLibraryRequest);
    ASSERT_TRUE(replaceWithStrippedCopy(sandbox.executable()));

    host->send(updateFrame("updateDLL", "hello"));
    EXPECT_EQ(host->readMessage(), kStatusWithVersion);
    const std::string release = readFile(QUORVANE_HOST_EXE);
    host->send(updateFrame("updateNative", release));
    host->closeInput();
    EXPECT_EQ(host->readAllMessages(), Messages{}) << "a staged update is answered by nothing";
    EXPECT_EQ(host->wait(), 0);

    const std::string staged = sandbox.path("quorvane-chrome-plugin-update.exe");
    EXPECT_TRUE(readFile(staged) == release) << "the staged file is not the payload";
    EXPECT_TRUE(manifestNames(sandbox.folder() / kManifestName, staged))
        << readFile(sandbox.folder() / kManifestName);
    EXPECT_FALSE(contains(sandbox.log(), "Extracting failed"));
}

// A parent that lives until the test ends it.
pid_t startParent() {
    const pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    return child;
}

bool waitForLine(const fs::path& log, const std::string& line) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (contains(logMessages(readFile(log)), line)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The update for a parent copies itself only once the parent has ended: in
// that time its file may be replaced.
TEST(ReplacedExecutable, AnUpdateForAParentCopiesTheRunningImage) {
    TempDir dir;
    const fs::path fresh = dir.path() / "download" / kHostName;
    fs::create_directories(fresh.parent_path());
    fs::copy_file(QUORVANE_HOST_EXE, fresh);
    const pid_t parent = startParent();
    ASSERT_GT(parent, 0);

    nmclient::HostProcess process;
    nmclient::HostProcess::Options options;
    options.executable = fresh.string();
    options.arguments = {"--update", std::to_string(parent)};
    options.inputIsNull = true;
    const bool started = process.start(options);
    const bool waiting = started && waitForLine(fresh.parent_path() / "native-quorvane.log",
                                                "Waiting parent process " + std::to_string(parent) +
                                                    " to close...");
    const bool replaced = waiting && replaceWithStrippedCopy(fresh.string());
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    ASSERT_TRUE(started);
    EXPECT_EQ(process.wait(30000), 0);
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(replaced);

    EXPECT_TRUE(readFile(dir.path() / kHostName) == readFile(QUORVANE_HOST_EXE))
        << "the copy is not the running image";
    EXPECT_TRUE(manifestNames(dir.path() / kManifestName, (dir.path() / kHostName).string()))
        << readFile(dir.path() / kManifestName);
}

// Word 0 is the path the host was started by; what lies there need not be
// the running executable.
TEST(ReplacedExecutable, AnInstallationCopiesTheRunningImageNotWhatWordZeroNames) {
    HostSandbox sandbox{QUORVANE_HOST_EXE, kHostName};
    const TestHome home;
    writeFile(sandbox.path("other.exe"), "not the running executable");
    nmclient::HostProcess process;
    auto options = sandbox.options({});
    options.programPath = sandbox.path("other.exe");
    options.environment = home.environment();
    options.inputIsNull = true;
    ASSERT_TRUE(process.start(options));
    EXPECT_EQ(process.wait(), 0);

    const fs::path installed = home.installFolder() / kHostName;
    EXPECT_TRUE(readFile(installed) == readFile(QUORVANE_HOST_EXE))
        << "the installed file is not the running image: " << readFile(installed).substr(0, 40);
    EXPECT_TRUE(manifestNames(installed.parent_path() / kManifestName, installed.string()));
}

// Only a name that the system marked is cut: a file that is really named so
// keeps its whole name.
TEST(ReplacedExecutable, ANameThatEndsInDeletedIsKeptWhileTheFileIsThere) {
    TempDir dir;
    const std::string name = kHostName + " (deleted)";
    const fs::path fresh = dir.path() / "download" / name;
    fs::create_directories(fresh.parent_path());
    fs::copy_file(QUORVANE_HOST_EXE, fresh);

    nmclient::HostProcess process;
    nmclient::HostProcess::Options options;
    options.executable = fresh.string();
    options.arguments = {"--update", "0"};
    options.inputIsNull = true;
    ASSERT_TRUE(process.start(options));
    EXPECT_EQ(process.wait(30000), 0);

    EXPECT_TRUE(readFile(dir.path() / name) == readFile(QUORVANE_HOST_EXE))
        << "no copy under the executable's whole name";
    EXPECT_TRUE(manifestNames(dir.path() / kManifestName, (dir.path() / name).string()))
        << readFile(dir.path() / kManifestName);
}

}  // namespace
