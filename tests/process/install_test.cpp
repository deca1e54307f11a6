// Installation as a user starts it: the host copied under each flavour's
// name, run with a home folder of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host_sandbox.h"
#include "test_home.h"

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

const std::string kManifestName = "quorvane-native-manifest.json";

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The umask the processes this test starts inherit, while it lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) {}
    ~ScopedUmask() { umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

class Install : public ::testing::Test {
protected:
    // Starts `sandbox`'s executable with `arguments` and this test's home,
    // free of the XDG and Chrome folders the runner may have set.
    int run(const HostSandbox& sandbox, std::vector<std::string> arguments, std::string* errors = nullptr) {
        nmclient::HostProcess host;
        auto options = sandbox.options(std::move(arguments));
        options.environment = testHome.environment();
        options.inputIsNull = true;
        if (!host.start(options)) return -2;
        const int code = host.wait();
        if (errors) *errors = host.errorText();
        return code;
    }
    TestHome testHome;
    fs::path& home = testHome.path;
};

Lines installLog(const std::string& executable, const fs::path& folder, std::size_t manifestSize) {
    Lines log = {"Started", "Location: " + executable, "With command: 2"};
    for (const std::string& line : deploymentLog(folder.string(), manifestSize))
        log.push_back(line);
    log.push_back("Linking the manifest into the browsers' manifest folders...");
    log.push_back("Successfully linked the manifest into the browsers' manifest folders");
    return log;
}

TEST_F(Install, EachFlavourInstallsWritesItsManifestAndRegistersItForItsBrowsers) {
    const ScopedUmask usual(022);
    // Firefox, Opera, then Chrome, whose folder holds the others'.
    for (auto it = kFlavours.rbegin(); it != kFlavours.rend(); ++it) {
        const Flavour& flavour = *it;
        SCOPED_TRACE(flavour.executableName);
        const HostSandbox sandbox(QUORVANE_HOST_EXE, flavour.executableName);
        ASSERT_EQ(run(sandbox, {}), 0);

        const fs::path folder = testHome.installFolder(flavour.folderName);
        const fs::path executable = folder / flavour.executableName;
        const fs::path manifest = folder / kManifestName;
        EXPECT_EQ(readFile(executable), readFile(sandbox.executable()));
        const std::string expected =
            replaced(readFile(fs::path(QUORVANE_TEMPLATE_DIR) / (flavour.templateName + ".json")),
                     "EXE_PATH", executable.string());
        EXPECT_EQ(readFile(manifest), expected);
        // Folders it makes are the user's alone, as XDG asks.
        for (const fs::path& made : {home / ".local", home / ".local" / "share", testHome.installFolder(), folder})
            EXPECT_EQ(modeOf(made), 0700u) << made;
        EXPECT_EQ(modeOf(executable), 0755u);
        EXPECT_EQ(modeOf(manifest), 0644u);
        // The log holds what extensions send.
        EXPECT_EQ(modeOf(sandbox.path("native-quorvane.log")), 0600u);

        for (const std::string& where : flavour.manifestFolders) {
            const fs::path link = home / where / (flavour.hostName + ".json");
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), manifest) << link;
            EXPECT_EQ(modeOf(home / where), 0700u) << where;
        }
        EXPECT_EQ(sandbox.log(), installLog(sandbox.executable(), folder, expected.size()))
            << "no \"Exit\" after an installation that worked";
    }
}

// A user who keeps everything private finds nothing of the installation
// that others may read, in any flavour.
TEST_F(Install, UnderAPrivateUmaskNothingItWritesIsReadableByOthers) {
    const ScopedUmask privateMask(077);
    for (const Flavour& flavour : kFlavours) {
        const HostSandbox sandbox(QUORVANE_HOST_EXE, flavour.executableName);
        ASSERT_EQ(run(sandbox, {}), 0) << flavour.executableName;
    }
    int looked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (entry.is_symlink()) continue;
        ++looked;
        EXPECT_EQ(modeOf(entry.path()) & 077, 0u) << entry.path() << " " << std::oct << modeOf(entry.path());
    }
    EXPECT_GT(looked, 10);
}

TEST_F(Install, ASecondInstallationSucceedsAndKeepsTheRegistration) {
    const HostSandbox sandbox(QUORVANE_HOST_EXE, "quorvane-firefox-plugin.exe");
    const fs::path link = home / ".mozilla/native-messaging-hosts/com.quorvanehq.api.firefox.json";
    ASSERT_EQ(run(sandbox, {}), 0);
    const std::string manifest = readFile(link);
    fs::remove(sandbox.path("native-quorvane.log"));

    ASSERT_EQ(run(sandbox, {}), 0);
    EXPECT_EQ(fs::read_symlink(link), testHome.installFolder("firefox") / kManifestName);
    EXPECT_EQ(readFile(link), manifest);
    EXPECT_EQ(sandbox.log().back(),
              "Successfully linked the manifest into the browsers' manifest folders");
}

// LibreWolf reads Firefox's manifests from a folder of its own; it is served
// where it is installed (~/.librewolf exists), and the uninstall removes its
// link too.
TEST_F(Install, FirefoxAlsoServesLibreWolfWhereItIsInstalled) {
    const fs::path link = home / ".librewolf/native-messaging-hosts/com.quorvanehq.api.firefox.json";
    const HostSandbox sandbox(QUORVANE_HOST_EXE, "quorvane-firefox-plugin.exe");
    ASSERT_EQ(run(sandbox, {}), 0);
    EXPECT_FALSE(fs::exists(home / ".librewolf")) << "no LibreWolf folder where there was none";

    fs::create_directories(home / ".librewolf");
    ASSERT_EQ(run(sandbox, {}), 0);
    const fs::path manifest = testHome.installFolder("firefox") / kManifestName;
    EXPECT_EQ(fs::read_symlink(link), manifest);

    const fs::path installed = testHome.installFolder("firefox") / "quorvane-firefox-plugin.exe";
    EXPECT_EQ(runCommand(installed.string(), {"--uninstall"}, testHome.environment()).exitCode, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".mozilla/native-messaging-hosts/com.quorvanehq.api.firefox.json")));
}

// A home below a file: no folder can be made there, not even by root. As a
// command-line program, the host says so on standard error, besides its
// message box's stand-in, and exits with 1.
TEST_F(Install, DeployWhereNoFolderCanBeMadeTellsTheUserOnStandardError) {
    writeFile(home / "file", "");
    home /= "file";
    const HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    std::string errors;
    ASSERT_EQ(run(sandbox, {"--deploy"}, &errors), 1);
    const std::string folder = testHome.installFolder().string();
    EXPECT_EQ(errors, "error: cannot create the folder " + folder +
                          "\nQuorvane Error: There was a problem while creating folder \"" + folder +
                          "\"\r\n\r\nPlease create this folder manually, then restart the installation.\n");
    EXPECT_EQ(sandbox.log(), (Lines{"Started", "Location: " + sandbox.executable(), "With command: 3",
                                    "Using folder for deployment: " + folder,
                                    "Created directory with result: 0", "Exit"}));
}

// The quiet installation fails, so the executable starts itself again with
// "--deploy", which shows the failure; the first process does not wait.
TEST_F(Install, AFailedInstallationRetriesAsDeploy) {
    writeFile(home / "file", "");
    home /= "file";
    const HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    ASSERT_EQ(run(sandbox, {}), 1);
    // The retry writes the same log; wait for its end.
    auto retryEnded = [&] {
        const Lines log = sandbox.log();
        return std::find(log.begin(), log.end(), "Exit") != log.end();
    };
    for (int wait = 0; wait < 2000 && !retryEnded(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(retryEnded()) << sandbox.logText();

    const Lines log = sandbox.log();
    const std::string folder = testHome.installFolder().string();
    const Lines first = {"Started", "Location: " + sandbox.executable(), "With command: 2",
                         "Using folder for deployment: " + folder, "Created directory with result: 0",
                         "Failed to deploy with default permissions, trying to execute as admin.",
                         "Execution code is: 33"};
    const Lines retry = {"Started", "Location: " + sandbox.executable(), "With command: 3",
                         "Using folder for deployment: " + folder, "Created directory with result: 0",
                         "Exit"};
    // The two processes' lines may interleave after the retry has started.
    ASSERT_EQ(log.size(), first.size() + retry.size()) << sandbox.logText();
    Lines firstSeen(log.begin(), log.begin() + 6), rest(log.begin() + 6, log.end());
    const auto code = std::find(rest.begin(), rest.end(), first.back());
    ASSERT_NE(code, rest.end()) << sandbox.logText();
    rest.erase(code);
    firstSeen.push_back(first.back());
    EXPECT_EQ(firstSeen, first);
    EXPECT_EQ(rest, retry);
}

// A staged update installs itself as the regular executable, removes the
// library file, and leaves the registration alone.
TEST_F(Install, AStagedUpdateInstallsWithoutRegistering) {
    const HostSandbox sandbox(QUORVANE_HOST_EXE, "quorvane-opera-plugin-update.exe");
    const fs::path folder = testHome.installFolder("opera");
    fs::create_directories(folder);
    writeFile(folder / "OLMEX.dll", "the old library");
    ASSERT_EQ(run(sandbox, {}), 0);

    EXPECT_EQ(readFile(folder / "quorvane-opera-plugin.exe"), readFile(sandbox.executable()));
    EXPECT_NE(readFile(folder / kManifestName)
                  .find("\"path\": \"" + (folder / "quorvane-opera-plugin.exe").string() + "\""),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "OLMEX.dll"));
    EXPECT_FALSE(fs::exists(home / ".config"));
    const Lines log = sandbox.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(Lines(log.end() - 3, log.end()), (Lines{"Done", "Deleting olmex.dll...", "Exit"}));
    EXPECT_EQ(log[3], "Plugin launched in update mode");
}

}  // namespace
