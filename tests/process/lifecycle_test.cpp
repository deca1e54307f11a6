// The whole life of an installation as a user goes through it, in a home
// folder of the test's own: install, check, uninstall, check, install again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "host_sandbox.h"
#include "read_only_folder.h"
#include "test_home.h"

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// The folders an installation may leave behind, empty: those above the
// installation and the browsers' folders it created.
const std::set<std::string> kFoldersThatMayStay = {
    ".local", ".local/share", ".config", ".config/google-chrome",
    ".config/google-chrome/NativeMessagingHosts", ".config/chromium",
    ".config/chromium/NativeMessagingHosts", ".mozilla", ".mozilla/native-messaging-hosts"};

bool startsWith(const std::string& text, const std::string& start) {
    // An empty start always matches; a text shorter than start never does.
    return text.compare(0, start.size(), start) == 0;
}

// Every entry below `root`: folders as "folder", links with their target,
// files with their content.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        // The link test comes first so a link is recorded by its target even when it points at a
        // folder.
        if (it->is_symlink()) tree[relative] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) tree[relative] = "folder";
        else tree[relative] = "file: " + readFile(it->path());
    }
    return tree;
}

class Lifecycle : public ::testing::Test {
protected:
    CommandResult run(const fs::path& executable, const Lines& arguments) const {
        // Each run gets the test home's environment and the executable's own folder as its working
        // directory.
        return runCommand(executable.string(), arguments, testHome.environment(),
                          executable.parent_path().string());
    }
    // The host as a user downloads it, under the flavour's name.
    fs::path download(const Flavour& flavour) const { return testHome.download(flavour.executableName); }
    fs::path folder(const Flavour& flavour) const { return testHome.installFolder(flavour.folderName); }
    fs::path link(const Flavour& flavour, const std::string& where) const {
        // The registration a browser looks for: home/where/<host name>.json.
        return home / where / (flavour.hostName + ".json");
    }

    TestHome testHome;
    // Declared after testHome, so it binds to the already-built member.
    const fs::path& home = testHome.path;
};

// What stays after an uninstall: the tree from before the installation,
// plus only empty folders of the kinds named above.
void expectOnlyEmptyFoldersAdded(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    // Entries present before must be unchanged. A new entry passes only as a listed folder, so an
    // added folder with content fails through its content's entries.
    for (const auto& [path, what] : after) {
        const auto found = before.find(path);
        if (found != before.end()) {
            EXPECT_EQ(what, found->second) << path;
            continue;
        }
        // A path of the right name that now holds a file or link fails the check, because it must
        // be a folder.
        EXPECT_TRUE(what == "folder" && kFoldersThatMayStay.count(path)) << path << " stayed: " << what;
    }
    for (const auto& [path, what] : before)
        EXPECT_TRUE(after.count(path)) << path << " (" << what << ") is gone";
}

TEST_F(Lifecycle, InstallCheckUninstallCheckAndInstallAgain) {
    // What is not the installation's: another host's link and a file.
    fs::create_directories(home / ".config/chromium/NativeMessagingHosts");
    // The other host's link and the file must survive every uninstall; the tree comparison checks
    // this.
    fs::create_symlink("/opt/other/manifest.json", home / ".config/chromium/NativeMessagingHosts/org.other.json");
    writeFile(home / "notes.txt", "mine");

    // All flavours go through the same home in turn; the downloads are removed at the end so the
    // next flavour's earlier tree holds only its own download.
    for (const Flavour& flavour : kFlavours) {
        SCOPED_TRACE(flavour.executableName);
        const fs::path downloaded = download(flavour);
        const auto before = treeOf(home);
        const fs::path installed = folder(flavour) / flavour.executableName;
        const fs::path manifest = folder(flavour) / "quorvane-native-manifest.json";

        // Without arguments the downloaded host installs itself.
        CommandResult result = run(downloaded, {});
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        Lines expected = {"installed " + installed.string(), "wrote " + manifest.string()};
        for (const std::string& where : flavour.manifestFolders)
            expected.push_back("registered " + link(flavour, where).string() + " -> " + manifest.string());
        EXPECT_EQ(linesOf(result.output), expected);
        EXPECT_EQ(result.errors, "");

        result = run(installed, {"--check"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const Lines checked = linesOf(result.output);
        for (const std::string& where : flavour.manifestFolders)
            EXPECT_TRUE(contains(checked, "ok: registration: " + link(flavour, where).string() + " names " +
                                              manifest.string()))
                << result.output;
        EXPECT_TRUE(contains(checked, "ok: executable: " + installed.string())) << result.output;
        // This build carries the placeholder ids.
        EXPECT_TRUE(std::any_of(checked.begin(), checked.end(), [&](const std::string& line) {
            return startsWith(line, "warning: " + flavour.listKey + ": ");
        })) << result.output;
        // Exactly one warning: that of the placeholder ids.
        EXPECT_EQ(checked.back(), "result: " + flavour.browser + " can start the host (1 warning)");

        // What the host and its updates leave in the folder goes too.
        writeFile(folder(flavour) / "OLMEX.dll", "a library");
        // The last four characters of the name are replaced, so x.exe stages x-update.exe.
        writeFile(folder(flavour) / (flavour.executableName.substr(0, flavour.executableName.size() - 4) +
                                     "-update.exe"),
                  "a staged update");
        writeFile(folder(flavour) / "OLMEX.dll.a1B2c3", "a replacement cut short");
        result = run(installed, {"--uninstall"});
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        EXPECT_EQ(linesOf(result.output).back(), "Quorvane for " + flavour.browser + " is uninstalled")
            << result.output;
        // The downloaded file's own log is the download's, not the
        // installation's. No line after the removal brought the
        // installation's log back.
        fs::remove(downloaded.parent_path() / "native-quorvane.log");
        expectOnlyEmptyFoldersAdded(before, treeOf(home));

        result = run(downloaded, {"--check"});
        // The first error names the registration in the flavour's first manifest folder and quotes
        // the browser's own wording.
        EXPECT_EQ(result.exitCode, 1);
        const std::string firstPlace = link(flavour, flavour.manifestFolders[0]).string();
        EXPECT_EQ(linesOf(result.output).front(),
                  "error: registration: " + firstPlace + " is missing. To mend: install again: start " +
                      flavour.executableName + " without arguments. The browser says \"" +
                      (flavour.browser == "Firefox" ? "No such native application " + flavour.hostName
                                                    : std::string("Specified native messaging host not found.")) +
                      "\"");

        result = run(downloaded, {"--uninstall"});
        EXPECT_EQ(result.exitCode, 0);
        // Uninstalling again is no error.
        EXPECT_EQ(result.output, "Quorvane for " + flavour.browser + " is not installed: nothing to remove\n");

        // A second install after the uninstall must work as the first did.
        ASSERT_EQ(run(downloaded, {}).exitCode, 0);
        EXPECT_EQ(run(installed, {"--check"}).exitCode, 0);
        EXPECT_EQ(run(installed, {"--uninstall"}).exitCode, 0);
        fs::remove_all(home / "Downloads");
    }
}

// Only what names this installation's manifest is its registration.
TEST_F(Lifecycle, AnUninstallKeepsWhatIsNotTheInstallations) {
    const Flavour& chrome = kFlavours[0];
    const fs::path downloaded = download(chrome);
    ASSERT_EQ(run(downloaded, {}).exitCode, 0);
    const fs::path elsewhere = link(chrome, ".config/google-chrome/NativeMessagingHosts");
    fs::remove(elsewhere);
    fs::create_symlink("/opt/another/quorvane-native-manifest.json", elsewhere);
    // A relative link to this installation's manifest is one all the same.
    const fs::path relative = link(chrome, ".config/chromium/NativeMessagingHosts");
    fs::remove(relative);
    // From .config/chromium/NativeMessagingHosts, three levels up is the home, so this resolves to
    // the installation's own manifest.
    fs::create_symlink("../../../.local/share/Quorvane/quorvane-native-manifest.json", relative);
    fs::create_directories(home / ".config/vivaldi/NativeMessagingHosts");
    const fs::path file = home / ".config/vivaldi/NativeMessagingHosts/com.quorvanehq.api.json";
    writeFile(file, "{}");
    // A file of the user's in the installation folder keeps the folder, but not the executable.
    writeFile(folder(chrome) / "mine.txt", "a file of the user's");

    const CommandResult result = run(downloaded, {"--uninstall"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const Lines lines = linesOf(result.output);
    EXPECT_TRUE(contains(lines, "kept " + elsewhere.string() +
                                    ": it names another manifest: /opt/another/quorvane-native-manifest.json"))
        << result.output;
    EXPECT_TRUE(contains(lines, "removed registration " + relative.string())) << result.output;
    EXPECT_TRUE(contains(lines, "kept " + file.string() + ": it is not a registration made by the installation"))
        << result.output;
    EXPECT_TRUE(contains(lines, "kept " + folder(chrome).string() + ": it is not empty")) << result.output;
    EXPECT_EQ(fs::read_symlink(elsewhere), "/opt/another/quorvane-native-manifest.json");
    EXPECT_EQ(readFile(file), "{}");
    EXPECT_FALSE(fs::exists(fs::symlink_status(relative)));
    EXPECT_EQ(readFile(folder(chrome) / "mine.txt"), "a file of the user's");
    EXPECT_FALSE(fs::exists(folder(chrome) / chrome.executableName));
}

// Removing Firefox's installation leaves Chrome's, whose folder holds it.
TEST_F(Lifecycle, TheVendorFolderGoesWithTheLastInstallation) {
    const Flavour& chrome = kFlavours[0];
    const Flavour& firefox = kFlavours[2];
    ASSERT_EQ(run(download(chrome), {}).exitCode, 0);
    ASSERT_EQ(run(download(firefox), {}).exitCode, 0);

    // Firefox's folder goes; Chrome's stays, not empty, and its installation still passes the
    // check.
    CommandResult result = run(folder(firefox) / firefox.executableName, {"--uninstall"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(contains(linesOf(result.output), "removed folder " + folder(firefox).string()));
    EXPECT_TRUE(contains(linesOf(result.output), "kept " + folder(chrome).string() + ": it is not empty"));
    EXPECT_EQ(run(folder(chrome) / chrome.executableName, {"--check"}).exitCode, 0);

    result = run(folder(chrome) / chrome.executableName, {"--uninstall"});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // The last uninstall removes the vendor folder but keeps .local/share above it.
    EXPECT_FALSE(fs::exists(home / ".local/share/Quorvane"));
    EXPECT_TRUE(fs::is_directory(home / ".local/share"));
}

// A removal that fails says what is left, on standard error, and exits
// with 1; what could go went.
TEST_F(Lifecycle, AnUninstallThatCannotRemoveEverythingFails) {
    if (!readOnlyFoldersPossible())
        GTEST_SKIP() << "root without mount namespaces: no way to make a folder read-only";
    const Flavour& chrome = kFlavours[0];
    const fs::path downloaded = download(chrome);
    ASSERT_EQ(run(downloaded, {}).exitCode, 0);
    const CommandResult result = runWithReadOnlyFolder(folder(chrome), downloaded.string(), {"--uninstall"},
                                                       testHome.environment());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find("error: cannot remove " + (folder(chrome) / chrome.executableName).string()),
              std::string::npos)
        << result.errors;
    // The registration link went, although the executable could not.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link(chrome, chrome.manifestFolders[0]))));
}

TEST_F(Lifecycle, VersionAndHelpPrintTextAndSendNoFrame) {
    // Used only for its executable path and its log.
    const HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    CommandResult result = run(sandbox.executable(), {"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, kVersion + "\n");
    result = run(sandbox.executable(), {"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option : {"--deploy", "--uninstall", "--check", "--version", "--help"})
        EXPECT_TRUE(contains(linesOf(result.output), "  " + kHostName + " " + option)) << option;
    // Forms that only programs use are left out, and Linux shows no boxes.
    for (const char* hidden : {"--update", "--test", "message box"})
        EXPECT_EQ(result.output.find(hidden), std::string::npos) << hidden;
    // Each of the two runs logs its start, location, command number and exit, and no frame.
    EXPECT_EQ(sandbox.log(), (Lines{"Started", "Location: " + sandbox.executable(), "With command: 7", "Exit",
                                    "Started", "Location: " + sandbox.executable(), "With command: 8", "Exit"}));
}

}  // namespace
