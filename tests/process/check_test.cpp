// --check against an installation with one link of the chain broken at a
// time: it names that link, says what the browser shows, and exits with 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>

#include "host_sandbox.h"
#include "read_only_folder.h"
#include "test_home.h"

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// The browsers' own error texts, quoted verbatim: a case expects the error line to contain ". The
// browser says \"<text>\"", with the Chromium texts for the Chrome flavour and the Firefox ones
// for the Firefox flavour.
const std::string kChromiumNotFound = "Specified native messaging host not found.";
const std::string kChromiumForbidden = "Access to the specified native messaging host is forbidden.";
const std::string kChromiumExited = "Native host has exited.";
const std::string kFirefoxNotFound = "No such native application com.quorvanehq.api.firefox";
const std::string kFirefoxUnexpected = "An unexpected error occurred";

// The installation a case breaks.
struct Installed {
    // Filled by BrokenLink::install: the TestHome's folder, the flavour's install folder, and the
    // executable and manifest inside that folder.
    fs::path home;
    fs::path folder;
    fs::path executable;
    fs::path manifest;
    fs::path link;  // the first registration place
};

// Replaces only the first occurrence. When `from` is absent it records a non-fatal failure and
// returns the text unchanged, so a case whose edit misses fails instead of checking an intact
// installation.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The manifest must contain `from` exactly as the installer wrote it, for example the executable's
// absolute path.
void editManifest(const Installed& installed, const std::string& from, const std::string& to) {
    writeFile(installed.manifest, replaced(readFile(installed.manifest), from, to));
}

// One broken link: breakIt runs after a passing check, and the check's only error line must start
// "error: <link>: " and contain `finding`.
struct Case {
    const char* name;
    bool firefox;
    std::function<void(const Installed&)> breakIt;
    std::string link;     // the link the error line names
    std::string finding;  // a part of what it says
    std::string browserSays;  // empty: nothing of the browser's
};

// gtest prints a parameter through PrintTo, so a failing case shows its name instead of the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const std::vector<Case> kCases = {
    {"registration missing", false, [](const Installed& i) { fs::remove(i.link); }, "registration",
     "is missing", kChromiumNotFound},
    {"registration missing for Firefox", true, [](const Installed& i) { fs::remove(i.link); },
     "registration", "is missing", kFirefoxNotFound},
    {"registration names another manifest", false,
     [](const Installed& i) {
         // create_symlink fails on an existing path, so the registration is removed first; the
         // target need not exist, since the expected finding is only the name the link holds.
         fs::remove(i.link);
         fs::create_symlink("/opt/other/manifest.json", i.link);
     },
     "registration", "names /opt/other/manifest.json, not this installation's manifest", ""},
    {"registration is a file", false,
     [](const Installed& i) {
         // A regular file holding the manifest's own text: the content is right, but it is not a
         // link to the manifest.
         fs::remove(i.link);
         writeFile(i.link, readFile(i.manifest));
     },
     "registration", "names no manifest", kChromiumNotFound},
    {"manifest missing", false, [](const Installed& i) { fs::remove(i.manifest); }, "manifest",
     "is missing", kChromiumNotFound},
    {"manifest with a trailing comma", false,
     [](const Installed& i) { editManifest(i, "\"type\": \"stdio\",", "\"type\": \"stdio\",,"); },
     "manifest", "is not valid JSON: line 5:", kChromiumNotFound},
    {"manifest of another host", false,
     [](const Installed& i) { editManifest(i, "\"com.quorvanehq.api\"", "\"com.quorvanehq.other\""); },
     "manifest", "\"name\" is \"com.quorvanehq.other\", not \"com.quorvanehq.api\"", kChromiumNotFound},
    {"manifest of another type", false,
     [](const Installed& i) { editManifest(i, "\"stdio\"", "\"pipe\""); }, "manifest",
     "\"type\" is \"pipe\", not \"stdio\"", kChromiumNotFound},
    {"relative path", false,
     [](const Installed& i) { editManifest(i, i.executable.string(), "quorvane-chrome-plugin.exe"); },
     "executable", "a relative path", kChromiumNotFound},
    {"path to another program", false,
     [](const Installed& i) { editManifest(i, i.executable.string(), "/bin/true"); }, "executable",
     "names /bin/true, not this installation's", ""},
    {"executable missing", false, [](const Installed& i) { fs::remove(i.executable); }, "executable",
     "is missing", kChromiumNotFound},
    {"executable missing for Firefox", true, [](const Installed& i) { fs::remove(i.executable); },
     "executable", "is missing", kFirefoxUnexpected},
    {"executable that may not run", false,
     [](const Installed& i) { fs::permissions(i.executable, fs::perms(0644)); }, "executable",
     "may not be run by this user", kChromiumExited},
    {"no list of origins", false,
     [](const Installed& i) { editManifest(i, "\"allowed_origins\"", "\"allowed\""); },
     "allowed_origins", "the manifest has no list \"allowed_origins\"", kChromiumNotFound},
    {"a wildcard origin", false,
     [](const Installed& i) {
         const std::string text = readFile(i.manifest);
         const std::size_t id = text.find("chrome-extension://") + 19;
         writeFile(i.manifest, text.substr(0, id) + "*" + text.substr(text.find('/', id)));
     },
     "allowed_origins", "\"chrome-extension://*/\" is not an origin", kChromiumNotFound},
    {"an add-on id of another form", true,
     [](const Installed& i) { editManifest(i, "qkqich@npjhjtid.example", "qkqich"); },
     "allowed_extensions", "\"qkqich\" is not an add-on id", kFirefoxNotFound},
    {"manifest unreadable", false,
     [](const Installed& i) { fs::permissions(i.manifest, fs::perms::none); }, "manifest",
     "cannot be read: permission denied. To mend: let this user read it", kChromiumNotFound},
    {"manifest is a FIFO", false,
     [](const Installed& i) {
         // The FIFO has no writer, so a check that opened it for reading would block until
         // runCommand's time limit and fail.
         fs::remove(i.manifest);
         ASSERT_EQ(mkfifo(i.manifest.c_str(), 0600), 0);
     },
     "manifest", "is not a regular file", kChromiumNotFound},
    {"path with escape sequences", false,
     [](const Installed& i) { editManifest(i, i.executable.string(), "/tmp/\\u001b[2J\\u0007ok"); },
     "executable", "names /tmp/\\x1b[2J\\x07ok, not this installation's", kChromiumNotFound},
    {"library unreadable", false,
     [](const Installed& i) {
         // The baseline library is removed before breakIt, so each library case puts a broken one
         // back; with no permissions it is unreadable even to root, whose check runs without
         // dac_override and dac_read_search.
         fs::copy_file(sampleLibrary(), i.folder / "OLMEX.dll");
         fs::permissions(i.folder / "OLMEX.dll", fs::perms::none);
     },
     "library", "cannot be read: permission denied. To mend: let this user read it", ""},
    {"library is a FIFO", false,
     [](const Installed& i) { ASSERT_EQ(mkfifo((i.folder / "OLMEX.dll").c_str(), 0600), 0); },
     "library", "is not a regular file", ""},
    {"library that is no library", false,
     [](const Installed& i) { writeFile(i.folder / "OLMEX.dll", "not a library"); }, "library",
     "cannot be loaded", ""},
    {"library without _initLibrary", false,
     [](const Installed& i) { fs::copy_file(sampleLibrary("no_init_export"), i.folder / "OLMEX.dll"); },
     "library", "does not export _initLibrary", ""},
};

// Each test gets its own TestHome; the install, the check and the registration paths all lie below
// it.
class BrokenLink : public ::testing::TestWithParam<Case> {
protected:
    // Passed to every command, so that the installer and the check see the same home.
    Lines environment() const { return testHome.environment(); }
    // Installs the flavour, as a user does, from a download folder.
    Installed install(bool firefox) const {
        // The Firefox flavour is a download of its own name; running the download with no
        // arguments installs it and must exit with 0.
        const std::string name = firefox ? "quorvane-firefox-plugin.exe" : kHostName;
        const fs::path downloaded = testHome.download(name);
        EXPECT_EQ(runCommand(downloaded.string(), {}, environment()).exitCode, 0);
        Installed installed;
        installed.home = home;
        installed.folder = testHome.installFolder(firefox ? "firefox" : "");
        installed.executable = installed.folder / name;
        installed.manifest = installed.folder / "quorvane-native-manifest.json";
        // The per-user registration place of each browser below the test home; the case lambdas
        // remove or replace this path.
        installed.link = firefox ? home / ".mozilla/native-messaging-hosts/com.quorvanehq.api.firefox.json"
                                 : home / ".config/google-chrome/NativeMessagingHosts/com.quorvanehq.api.json";
        return installed;
    }
    CommandResult check(const Installed& installed) const { return check(installed.executable); }
    // Run as a user is, for whom permissions count: root without the
    // capabilities that read through them. A check that hangs is ended by
    // runCommand's time limit, and fails.
    CommandResult check(const fs::path& checker) const {
        // Without setpriv, root would read the manifest and library made unreadable, and those
        // cases would find nothing broken.
        if (geteuid() != 0) return runCommand(checker.string(), {"--check"}, environment());
        return runCommand("/usr/bin/setpriv",
                          {"--bounding-set=-dac_override,-dac_read_search", checker.string(), "--check"},
                          environment());
    }

    // Declared before `home`, which binds to its path: members are initialized in declaration
    // order, so the reference never refers to an unconstructed member.
    TestHome testHome;
    const fs::path& home = testHome.path;
};

TEST_P(BrokenLink, IsNamedWithWhatTheBrowserSaysAndFailsTheCheck) {
    const Case& c = GetParam();
    const Installed installed = install(c.firefox);
    // With a good library the unbroken installation must pass the check; on failure the check runs
    // once more to show its output.
    fs::copy_file(sampleLibrary(), installed.folder / "OLMEX.dll");
    ASSERT_EQ(check(installed).exitCode, 0) << check(installed).output;
    // Removed again so that each case starts from the passing installation minus the library and
    // breaks exactly one link.
    fs::remove(installed.folder / "OLMEX.dll");

    c.breakIt(installed);
    // The executable is the checker too: a case that breaks it checks with
    // the download.
    const fs::path checker = fs::exists(installed.executable) && c.link != "executable"
                                 ? installed.executable
                                 : home / "Downloads" / installed.executable.filename();
    const CommandResult result = check(checker);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    std::string controls;
    // Every byte from 1 to 0x1f except the newline, tab included; DEL is added in the search.
    for (char c = 1; c < 0x20; ++c)
        if (c != '\n') controls += c;
    EXPECT_EQ(result.output.find_first_of(controls + '\x7f'), std::string::npos)
        << "a control character printed raw: " << result.output;
    // For example "error: manifest: " for the manifest cases.
    const std::string start = "error: " + c.link + ": ";
    Lines errors;
    for (const std::string& line : linesOf(result.output))
        if (line.compare(0, 7, "error: ") == 0) errors.push_back(line);
    // Exactly one error line: one broken link must not be reported again through the links that
    // depend on it.
    ASSERT_EQ(errors.size(), 1u) << result.output;
    EXPECT_EQ(errors[0].compare(0, start.size(), start), 0) << errors[0];
    EXPECT_NE(errors[0].find(c.finding), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(". To mend: "), std::string::npos) << errors[0];
    // An empty browserSays means the line must not mention the browser at all.
    if (c.browserSays.empty())
        EXPECT_EQ(errors[0].find("The browser says"), std::string::npos) << errors[0];
    else
        EXPECT_NE(errors[0].find(". The browser says \"" + c.browserSays + "\""), std::string::npos)
            << errors[0];
}

// One test per entry of kCases.
INSTANTIATE_TEST_SUITE_P(Links, BrokenLink, ::testing::ValuesIn(kCases), PrintedCaseName());

// The log folder, where the host also writes its updates, may not be
// written.
TEST(UnwritableInstallation, FailsTheCheckOnItsLogFolderAlone) {
    if (!readOnlyFoldersPossible())
        GTEST_SKIP() << "root without mount namespaces: no way to make a folder read-only";
    const TestHome home;
    const Lines environment = home.environment();
    const HostSandbox sandbox(QUORVANE_HOST_EXE, kHostName);
    // Running the copied executable with no arguments installs it below the home, in
    // home.installFolder().
    ASSERT_EQ(runCommand(sandbox.executable(), {}, environment).exitCode, 0);
    const fs::path folder = home.installFolder();
    // Only the install folder is read-only; the rest of the installation stays as installed.
    const CommandResult result = runWithReadOnlyFolder(folder, sandbox.executable(), {"--check"}, environment);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    const Lines lines = linesOf(result.output);
    EXPECT_TRUE(contains(lines, "error: log folder: " + folder.string() +
                                    " is not writable: the host keeps no log there and takes no "
                                    "update. To mend: make it writable for this user"))
        << result.output;
    // The summary counts the log folder as the one broken link while still saying Chrome can start
    // the host.
    EXPECT_EQ(lines.back(), "result: Chrome can start the host, but 1 link is broken");
}

}  // namespace

namespace {

// A sandboxed browser (flatpak, snap) starts no host outside its sandbox: the
// check says so plainly when no other browser of the flavour is found, and
// only notes it beside one that is. A browser counts as found by what it
// keeps of its own, not by the manifest folders the installation makes.
TEST(SandboxedBrowsers, AreNamedAndWarnedOfWhenTheyAreTheOnlyOnes) {
    // Four cases: only a snap Firefox gives a warning, only a flatpak Chromium gives a warning, a
    // flatpak Chrome beside an ordinary Chromium gives a note, and an ordinary Firefox gives no
    // browser line.
    const struct {
        const char* executableName;
        std::string sandbox;             // the sandboxed browser's folder; empty: none
        std::vector<std::string> files;  // made below the home, with their folders
        std::string line;                // the beginning of the line expected
    } kCases[] = {
        {"quorvane-firefox-plugin.exe", "snap/firefox", {"snap/firefox/common/x"},
         "warning: browser: the only browsers found run in a sandbox ("},
        {"quorvane-chrome-plugin.exe", ".var/app/org.chromium.Chromium", {".var/app/org.chromium.Chromium/x"},
         "warning: browser: the only browsers found run in a sandbox ("},
        {"quorvane-chrome-plugin.exe", ".var/app/com.google.Chrome",
         {".var/app/com.google.Chrome/x", ".config/chromium/Local State"}, "note: browser: sandboxed browsers found ("},
        {"quorvane-firefox-plugin.exe", "", {".mozilla/firefox/profiles.ini"}, ""},
    };
    // Each case gets a fresh home, so no case's files count as a browser in another.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.files.front());
        const TestHome home;
        // Empty files suffice: a browser counts as found by what exists below the home.
        for (const std::string& file : c.files) {
            fs::create_directories((home.path / file).parent_path());
            writeFile(home.path / file, "");
        }
        const HostSandbox sandbox(QUORVANE_HOST_EXE, c.executableName);
        ASSERT_EQ(runCommand(sandbox.executable(), {}, home.environment()).exitCode, 0);
        const CommandResult result = runCommand(sandbox.executable(), {"--check"}, home.environment());
        Lines browserLines;
        for (const std::string& line : linesOf(result.output))
            if (line.find(": browser: ") != std::string::npos) browserLines.push_back(line);
        // No line containing ": browser: " at all.
        if (c.line.empty()) {
            EXPECT_EQ(browserLines, Lines{}) << result.output;
            continue;
        }
        ASSERT_EQ(browserLines.size(), 1u) << result.output;
        EXPECT_EQ(browserLines[0].compare(0, c.line.size(), c.line), 0) << browserLines[0];
        // The line names the sandboxed browser's folder by its full path below the test home.
        EXPECT_NE(browserLines[0].find((home.path / c.sandbox).string()), std::string::npos) << browserLines[0];
    }
}

}  // namespace
