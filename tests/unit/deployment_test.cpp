// Deployment through the platform calls: the real file system in a temporary
// folder, and a recorded registry and message box.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "diag/log.h"
#include "install/deployment.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

namespace fs = testing_support::fs;
using testing_support::FakeAppData;
using testing_support::FakeExecutablePath;
using testing_support::logMessages;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

using Lines = std::vector<std::string>;

// Either a backslash or a slash; several tests use it to tell which platform they are running on.
const char kSeparator = platform::pathSeparator();
const std::string kRule(53, '-');

// The exact box text expected when the copy or manifest step fails. The quoted failure text sits
// between two rules of 53 dashes.
std::string maintenanceBox(const std::string& text) {
    return "There was a problem during the Quorvane maintenance:\r\n\r\n" + kRule + "\r\n\"" + text +
           "\"\r\n" + kRule +
           "\r\n\r\nTIPS TO SOLVE THIS PROBLEM:\r\n\r\n"
           "1. Make sure the advanced version of Quorvane is not running.\r\n"
           "2. Make sure the destination folder exists. Create it manually.\r\n"
           "3. Make sure the destination folder is writable.\r\n"
           "4. You may also try running this executable with admin privileges.\r\n\r\n"
           "If nothing helps, please report this error to: " QUORVANE_SUPPORT_ADDRESS;
}

// The exact box text expected when the registry key cannot be created.
std::string registryBox(const std::string& text) {
    return "There was a problem during accessing registry:\r\n\r\n" + kRule + "\r\n\"" + text +
           "\"\r\n" + kRule +
           "\r\n\r\nPlease try again or run this file with admin privileges.\r\n"
           "If nothing helps, please report this error to: " QUORVANE_SUPPORT_ADDRESS;
}

// The box expected when the installation folder cannot be created.
std::string folderBox(const std::string& folder) {
    return "There was a problem while creating folder \"" + folder +
           "\"\r\n\r\nPlease create this folder manually, then restart the installation.";
}

// An error line of the log: its entry's line is empty after the time stamp.
Lines errorLines(const std::string& text) { return {"", "**** Error: " + text, ""}; }

// The reason the platform logs as an error for a registration that could not
// be prepared.
const std::string kKeyFailedText = platform::registrationLogTexts().keyFailed;

// Appends b to a copy of a, so expected logs can be built as a prefix plus errorLines and similar
// pieces.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- The recorded world -------------------------------------------------------

Lines boxes;
// Every box deploy shows must use this caption and style. A box with anything else fails the test
// from inside the callback.
int recordBox(const char* text, const char* caption, unsigned style) {
    EXPECT_STREQ(caption, "Quorvane Error");
    EXPECT_EQ(style, 0x10u);
    boxes.push_back(text);
    return 1;
}

Lines registryCalls;
// Set to 5 by a case to make key creation fail; otherwise every key call succeeds.
long keyResult = platform::kRegistrySuccess;
long valueResult = platform::kRegistrySuccess;
// Its address serves as the key handle, so the set and close fakes can check that they get the
// handle creation returned.
int openKey;
// The call is recorded before any failure, so a failing create still counts as one registry call
// and leaves *key untouched.
long recordCreateKey(const char* keyPath, platform::RegistryKey* key) {
    registryCalls.push_back(std::string("create ") + keyPath);
    if (keyResult != platform::kRegistrySuccess) return keyResult;
    *key = &openKey;
    return platform::kRegistrySuccess;
}
long recordSetDefault(platform::RegistryKey key, const char* value, std::uint32_t size) {
    EXPECT_EQ(key, &openKey);
    // The tests expect the manifest path's size plus one here, a size that counts a terminating
    // NUL.
    registryCalls.push_back(std::string("set ") + value + " (" + std::to_string(size) + ")");
    return valueResult;
}
void recordCloseKey(platform::RegistryKey key) {
    EXPECT_EQ(key, &openKey);
    registryCalls.push_back("close");
}

// The entries of the list of installed programs written, as
// "<name>: <display name> | <version> | <publisher> | <folder> | <command>".
Lines entries;
long entryResult = platform::kRegistrySuccess;
// Records the entry in the format described above and returns entryResult, which a test sets to 5
// to make the write fail.
long recordEntry(const char* name, const platform::UninstallEntry& entry) {
    entries.push_back(std::string(name) + ": " + entry.displayName + " | " + entry.displayVersion + " | " +
                      entry.publisher + " | " + entry.installLocation + " | " + entry.uninstallString);
    return entryResult;
}

// The step a case makes fail; the others go to the real calls.
enum class Step { None, Folder, Copy, Manifest, Library, Key, Value };
// Reset to None by the fixture; DeploymentFailure sets it again for each pass.
Step failing = Step::None;

// When the chosen step is not failing, each wrapper passes through to realCalls(), so the other
// steps touch the real temporary folder.
platform::DirectoryResult createDirectoryUnless(const char* path) {
    if (failing == Step::Folder) return platform::DirectoryResult::Failed;
    return platform::realCalls().createDirectory(path);
}
bool copyUnless(const char* from, const char* to) {
    // The real copy runs only when Copy is not the failing step.
    return failing != Step::Copy && platform::realCalls().copyExecutable(from, to);
}
platform::WriteResult replaceUnless(const char* path, const void* data, std::size_t size,
                                    platform::FileMode mode) {
    // A failed write that reports 0 bytes written.
    if (failing == Step::Manifest) return platform::WriteResult{false, 0};
    return platform::realCalls().replaceFile(path, data, size, mode);
}
bool deleteUnless(const char* path) {
    return failing != Step::Library && platform::realCalls().deleteFile(path);
}

template <typename Fn>
using Scoped = platform::ScopedCall<Fn>;

class Deployment : public ::testing::Test {
protected:
    // The executable is placed in a download folder and the fake executable path points at it, so
    // deploy copies itself from there. DeploymentOf passes each flavour's name.
    explicit Deployment(const std::string& name = "quorvane-chrome-plugin.exe")
        : source(dir / "download" + kSeparator + name), executable(source) {
        fs::create_directories(dir / "download");
        fs::create_directories(dir / "Roaming");
        writeFile(source, "the executable's bytes");
        appData.set(dir / "Roaming");
        boxes.clear();
        registryCalls.clear();
        // These are file-scope globals shared across tests, so every fixture resets them.
        keyResult = valueResult = platform::kRegistrySuccess;
        failing = Step::None;
        entries.clear();
        entryResult = platform::kRegistrySuccess;
    }

    // The installation folder: the application-data folder, then Quorvane, then an optional last
    // level such as firefox.
    std::string folder(const std::string& last = "") const {
        return appData.folder() + kSeparator + "Quorvane" + (last.empty() ? "" : kSeparator + last);
    }
    // The log lies beside the running executable, in the download folder.
    Lines log() const { return logMessages(readFile(dir / "download" + kSeparator + "native-quorvane.log")); }
    void clearLog() const {
        // The remembered path is forgotten before the file is removed, so the next run's log
        // starts afresh; the second-deployment test compares two such logs.
        forgetLogFilePath();
        fs::remove(dir / "download" + kSeparator + "native-quorvane.log");
    }

    TempDir dir;
    std::string source;
    FakeExecutablePath executable;
    FakeAppData appData;
    // Each ScopedCall swaps one slot of platform::sys for the fixture's lifetime. Slots not listed
    // here stay the real calls that CleanState restores before each test.
    Scoped<decltype(platform::sys.messageBox)> s2{platform::sys.messageBox, recordBox};
    Scoped<decltype(platform::sys.registryCreateKey)> s3{platform::sys.registryCreateKey, recordCreateKey};
    Scoped<decltype(platform::sys.registrySetDefault)> s4{platform::sys.registrySetDefault, recordSetDefault};
    Scoped<decltype(platform::sys.registryCloseKey)> s5{platform::sys.registryCloseKey, recordCloseKey};
    Scoped<decltype(platform::sys.createDirectory)> s6{platform::sys.createDirectory, createDirectoryUnless};
    Scoped<decltype(platform::sys.copyExecutable)> s7{platform::sys.copyExecutable, copyUnless};
    Scoped<decltype(platform::sys.replaceFile)> s8{platform::sys.replaceFile, replaceUnless};
    Scoped<decltype(platform::sys.deleteFile)> s9{platform::sys.deleteFile, deleteUnless};
    Scoped<decltype(platform::sys.writeUninstallEntry)> s10{platform::sys.writeUninstallEntry, recordEntry};
};

// The entry that deploying `name` into `target` writes.
std::string entryOf(const std::string& hostName, const std::string& browser, const std::string& target,
                    const std::string& name) {
    // The uninstall command quotes the installed executable's path and adds --uninstall. The
    // version and publisher come from build macros.
    return hostName + ": Quorvane Native Messaging API Host (" + browser + ") | " QUORVANE_VERSION_TEXT
           " | " QUORVANE_PUBLISHER " | " + target + " | \"" + target + kSeparator + name + "\" --uninstall";
}

// The deployment's own lines, then the two registration lines. An update run drops exactly these
// two.
Lines successLog(const std::string& folder, std::size_t manifestSize) {
    Lines log = testing_support::deploymentLog(folder, manifestSize);
    log.push_back(platform::registrationLogTexts().writing);
    log.push_back(platform::registrationLogTexts().registered);
    return log;
}

// ---- Successful deployments -----------------------------------------------------

struct FlavourCase {
    std::string executableName;
    std::string folderName;
    std::string registryKey;
    std::string hostName;
    std::string browser;
};

void PrintTo(const FlavourCase& c, std::ostream* out) { *out << c.executableName; }

class DeploymentOf : public Deployment, public ::testing::WithParamInterface<FlavourCase> {
protected:
    // The fixture's constructor reads the parameter so that the base fixture creates the right
    // executable name in download.
    DeploymentOf() : Deployment(GetParam().executableName) {}
};

TEST_P(DeploymentOf, InstallsCopyManifestAndRegistrationAndRemovesTheLibrary) {
    const FlavourCase& c = GetParam();
    const std::string target = folder(c.folderName);
    const std::string manifest = target + kSeparator + "quorvane-native-manifest.json";
    fs::create_directories(target);
    // An old library is placed in the target so the test can see deploy remove it.
    writeFile(target + kSeparator + "OLMEX.dll", "an old library");

    EXPECT_TRUE(deploy(source.c_str(), ErrorBoxes::Shown, DeployKind::Installation));

    EXPECT_EQ(readFile(target + kSeparator + c.executableName), "the executable's bytes");
    const std::string written = readFile(manifest);
    EXPECT_NE(written.find("\"name\": \"" + c.hostName + "\","), std::string::npos) << written;
    // The manifest's path is whatever the platform's manifestExecutablePath makes of folder and
    // name, not necessarily the two simply joined.
    EXPECT_NE(written.find("\"path\": \"" +
                           platform::sys.manifestExecutablePath(target.c_str(), c.executableName.c_str()) +
                           "\","),
              std::string::npos)
        << written;
    EXPECT_FALSE(fs::exists(target + kSeparator + "OLMEX.dll"));
    // One create, one set with the manifest path and one close: three calls, in that order.
    EXPECT_EQ(registryCalls, (Lines{"create " + c.registryKey,
                                    "set " + manifest + " (" + std::to_string(manifest.size() + 1) + ")",
                                    "close"}));
    EXPECT_EQ(log(), successLog(target, written.size())) << "the entry adds no line";
    EXPECT_EQ(boxes, Lines{});
    EXPECT_EQ(entries, Lines{entryOf(c.hostName, c.browser, target, c.executableName)});
}

// The firefox flavour registers under the Mozilla key. The opera and chrome flavours share the
// Google Chrome key but use distinct host names. Chrome installs into the base folder itself, as
// its folder name is empty.
INSTANTIATE_TEST_SUITE_P(
    Flavours, DeploymentOf,
    ::testing::Values(
        FlavourCase{"quorvane-firefox-plugin.exe", "firefox",
                    "Software\\Mozilla\\NativeMessagingHosts\\com.quorvanehq.api.firefox",
                    "com.quorvanehq.api.firefox", "Firefox"},
        FlavourCase{"quorvane-opera-plugin.exe", "opera",
                    "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api.opera",
                    "com.quorvanehq.api.opera", "Opera"},
        FlavourCase{"quorvane-chrome-plugin.exe", "",
                    "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api",
                    "com.quorvanehq.api", "Chrome"}),
    testing_support::PrintedCaseName());

TEST_F(Deployment, ASecondDeploymentSucceedsAndLeavesTheSameFilesAndRegistration) {
    // Records every file under the installation folder with its contents, so two runs can be
    // compared file by file.
    auto snapshot = [this] {
        Lines files;
        for (const auto& entry : fs::recursive_directory_iterator(folder()))
            files.push_back(entry.path().string() + "=" +
                            (entry.is_regular_file() ? readFile(entry.path()) : "(folder)"));
        return files;
    };
    ASSERT_TRUE(deploy(source.c_str(), ErrorBoxes::Quiet, DeployKind::Installation));
    // registryCalls and the log are saved before both are cleared, so the second run can be
    // compared against them.
    const Lines files = snapshot(), registered = registryCalls, firstLog = log();
    registryCalls.clear();
    clearLog();

    EXPECT_TRUE(deploy(source.c_str(), ErrorBoxes::Quiet, DeployKind::Installation));
    EXPECT_EQ(snapshot(), files);
    EXPECT_EQ(registryCalls, registered);
    EXPECT_EQ(log(), firstLog) << "the folder is there: result 1 again";
}

TEST_F(Deployment, UpdateModeSkipsTheRegistryAndItsLogLine) {
    // The folder does not exist yet, so the update run must create it; its log still matches a
    // successful installation's.
    ASSERT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(deploy(source.c_str(), ErrorBoxes::Shown, DeployKind::Update));
    const std::string manifest = readFile(folder() + kSeparator + "quorvane-native-manifest.json");
    Lines expected = successLog(folder(), manifest.size());
    // Drops the two registration lines that successLog adds, because an update writes no
    // registration.
    expected.resize(expected.size() - 2);
    EXPECT_EQ(log(), expected);
    EXPECT_EQ(registryCalls, Lines{});
    EXPECT_EQ(readFile(folder() + kSeparator + "quorvane-chrome-plugin.exe"), "the executable's bytes");
    // The staged launch brings the entry's version up to date.
    EXPECT_EQ(entries, Lines{entryOf("com.quorvanehq.api", "Chrome", folder(), "quorvane-chrome-plugin.exe")});
}

// The browsers need no entry: a failure to write it is logged, and the
// installation has succeeded all the same.
TEST_F(Deployment, AnEntryThatCannotBeWrittenIsLoggedAndFailsNothing) {
    // A failing status of 5; the error line below carries that number.
    entryResult = 5;
    EXPECT_TRUE(deploy(source.c_str(), ErrorBoxes::Shown, DeployKind::Installation));
    const std::string manifest = readFile(folder() + kSeparator + "quorvane-native-manifest.json");
    EXPECT_EQ(log(), successLog(folder(), manifest.size()) + errorLines("Failed to write the uninstall entry: 5"));
    EXPECT_EQ(boxes, Lines{});
}

// What Windows renamed aside to replace a running executable, or what a
// replacement cut short left on Linux, goes with the next deployment.
TEST_F(Deployment, RemovesWhatReplacingFilesLeftOver) {
    // The separator decides which platform's leftover names are planted.
    const bool windows = kSeparator == '\\';
    // Names that deploy must remove from the installation folder.
    const Lines leftovers = windows ? Lines{"qv1A.tmp", "QVFFFF.TMP"}
                                    : Lines{"quorvane-chrome-plugin.exe.a1B2c3", "OLMEX.dll.Zz9yX8-old"};
    // Near-miss names that deploy must keep: a longer or different tail after the prefix, a file
    // outside the known names, a shorter suffix, or a -new ending.
    const Lines others = windows ? Lines{"qv12345.tmp", "qvx.tmp", "notes.tmp"}
                                 : Lines{"notes.a1B2c3", "OLMEX.dll.a1B2c", "OLMEX.dll.a1B2c3-new"};
    fs::create_directories(folder());
    for (const std::string& name : leftovers) writeFile(folder() + kSeparator + name, "old");
    for (const std::string& name : others) writeFile(folder() + kSeparator + name, "mine");

    EXPECT_TRUE(deploy(source.c_str(), ErrorBoxes::Quiet, DeployKind::Installation));
    for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(folder() + kSeparator + name)) << name;
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(folder() + kSeparator + name)) << name;
}

// ---- Each step's failure ----------------------------------------------------------

struct FailureCase {
    // copyStays, manifestStays and libraryStays give which files exist after the failure.
    // registryCalls gives how many registry calls were recorded.
    const char* name;
    Step step;
    Lines log;        // "<F>" stands for the installation folder
    std::string box;  // shown when not quiet; empty: none
    bool result;
    bool copyStays, manifestStays, libraryStays;
    std::size_t registryCalls;
};

// Replaces every <F>, not only the first, since one line can name the folder more than once.
std::string withFolder(std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find("<F>")) != std::string::npos;) text.replace(at, 3, folder);
    return text;
}

const std::string kSep(1, platform::pathSeparator());
// The log lines every run writes up to the copy, with result 1 for the folder that setup always
// creates first.
const Lines kUntilCopy = {"Using folder for deployment: <F>", "Created directory with result: 1",
                          "Copying myself..."};
// <N> stands for the manifest's size, which is known only once the run has written the file.
const Lines kUntilLibrary = kUntilCopy + Lines{"Extracting manifest...", "Written <N> bytes", "Done",
                                               "Deleting olmex.dll..."};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DeploymentFailure : public Deployment, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeploymentFailure, LogsItsLinesAndShowsItsBoxOnlyWhenNotQuiet) {
    const FailureCase& c = GetParam();
    const std::string target = folder();
    const std::string manifest = target + kSeparator + "quorvane-native-manifest.json";
    // Each case runs twice, quiet and shown, and the folder, log and recorders are rebuilt before
    // each pass.
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        fs::remove_all(target);
        fs::create_directories(target);
        writeFile(target + kSeparator + "OLMEX.dll", "an old library");
        clearLog();
        boxes.clear();
        registryCalls.clear();
        entries.clear();
        failing = c.step;
        // Key and Value failures come from the registry fakes' results, not from failing, whose
        // wrappers cover only the file steps.
        keyResult = c.step == Step::Key ? 5 : platform::kRegistrySuccess;
        valueResult = c.step == Step::Value ? 5 : platform::kRegistrySuccess;

        EXPECT_EQ(deploy(source.c_str(), quiet ? ErrorBoxes::Quiet : ErrorBoxes::Shown,
                         DeployKind::Installation),
                  c.result);

        Lines expected;
        for (const std::string& line : c.log) {
            std::string filled = withFolder(line, target);
            const std::size_t n = filled.find("<N>");
            // The size is read from the manifest as written on this pass. Only the first <N> in a
            // line is replaced.
            if (n != std::string::npos) filled.replace(n, 3, std::to_string(readFile(manifest).size()));
            expected.push_back(filled);
        }
        EXPECT_EQ(log(), expected);
        EXPECT_EQ(boxes, quiet || c.box.empty() ? Lines{} : Lines{withFolder(c.box, target)});
        // Nothing is rolled back.
        EXPECT_EQ(fs::exists(target + kSeparator + "quorvane-chrome-plugin.exe"), c.copyStays);
        EXPECT_EQ(fs::exists(manifest), c.manifestStays);
        EXPECT_EQ(fs::exists(target + kSeparator + "OLMEX.dll"), c.libraryStays);
        // A key that was opened is closed, whatever became of its value.
        EXPECT_EQ(registryCalls.size(), c.registryCalls);
        EXPECT_EQ(entries.size(), c.result ? 1u : 0u) << "an entry only for an installation that worked";
        // More than one call means the key was created, and a created key must end with its close.
        if (registryCalls.size() > 1) {
            EXPECT_EQ(registryCalls.back(), "close");
        }
    }
}

// A folder failure stops everything and keeps the old library. A library that cannot be deleted
// fails nothing and shows no box. A key failure shows a box after one call. A value failure shows
// no box, but it returns false after three calls with the close.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeploymentFailure,
    ::testing::Values(
        FailureCase{"Folder", Step::Folder,
                    {"Using folder for deployment: <F>", "Created directory with result: 0"},
                    folderBox("<F>"), false, false, false, true, 0},
        FailureCase{"Copy", Step::Copy,
                    kUntilCopy + errorLines("Failed to copy new executable to the deployment folder."),
                    maintenanceBox("Error copying native host to:\r\n<F>" + kSep +
                                   "quorvane-chrome-plugin.exe"),
                    false, false, false, true, 0},
        FailureCase{"Manifest", Step::Manifest,
                    kUntilCopy + Lines{"Extracting manifest...", "Extracting failed"} +
                        errorLines("Failed to extract manifest."),
                    maintenanceBox("Error copying manifest file to:\r\n<F>" + kSep +
                                   "quorvane-native-manifest.json"),
                    false, true, false, true, 0},
        FailureCase{"Library", Step::Library,
                    kUntilLibrary + Lines{platform::registrationLogTexts().writing,
                                          platform::registrationLogTexts().registered},
                    "", true, true, true, true, 3},
        FailureCase{"Key", Step::Key,
                    kUntilLibrary + Lines{platform::registrationLogTexts().writing} +
                        errorLines(kKeyFailedText),
                    registryBox("Error registering Quorvane Native Host"), false, true, true, false, 1},
        FailureCase{"Value", Step::Value,
                    kUntilLibrary + Lines{platform::registrationLogTexts().writing,
                                          platform::registrationLogTexts().notRegistered},
                    "", false, true, true, false, 3}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- Paths beyond the 260-character buffers --------------------------------------

// Every path handed to the file system, to see that none is ever cut.
Lines fileCalls;
// These fakes record each path and then succeed, so each run gets only as far as the path-length
// checks allow.
bool existsEverywhere(const char* path) {
    fileCalls.push_back(path);
    return true;
}
platform::DirectoryResult alreadyThere(const char* path) {
    fileCalls.push_back(path);
    return platform::DirectoryResult::AlreadyExists;
}
bool recordCopy(const char*, const char* to) {
    fileCalls.push_back(to);
    return true;
}
platform::WriteResult recordReplace(const char* path, const void*, std::size_t size, platform::FileMode) {
    fileCalls.push_back(path);
    // Reports every byte as written.
    return platform::WriteResult{true, size};
}
bool recordDelete(const char* path) {
    fileCalls.push_back(path);
    return true;
}

struct LongPathCase {
    std::size_t folderLength;
    // The step whose path is the first one too long; it must appear on that step's failure path.
    Step refusedAt;  // None: every path fits
};

void PrintTo(const LongPathCase& c, std::ostream* out) {
    // Indexed by the Step value, so the order must follow the enumeration's.
    static const char* const kSteps[] = {"None", "Folder", "Copy", "Manifest", "Library", "Key", "Value"};
    *out << "folder of " << c.folderLength << " characters, refused at "
         << kSteps[static_cast<int>(c.refusedAt)];
}

class DeploymentWithLongPaths : public Deployment, public ::testing::WithParamInterface<LongPathCase> {
protected:
    Scoped<decltype(platform::sys.pathExists)> f1{platform::sys.pathExists, existsEverywhere};
    Scoped<decltype(platform::sys.createDirectory)> f2{platform::sys.createDirectory, alreadyThere};
    Scoped<decltype(platform::sys.copyExecutable)> f3{platform::sys.copyExecutable, recordCopy};
    Scoped<decltype(platform::sys.replaceFile)> f4{platform::sys.replaceFile, recordReplace};
    Scoped<decltype(platform::sys.deleteFile)> f5{platform::sys.deleteFile, recordDelete};
};

TEST_P(DeploymentWithLongPaths, RefusesThePathThatDoesNotFitOnItsStepsFailurePath) {
    const LongPathCase& c = GetParam();
    // The installation folder is the application-data folder and "Quorvane".
    appData.set(std::string(1, kSeparator) + std::string(c.folderLength - 10, 'a'));
    const std::string target = folder();
    ASSERT_EQ(target.size(), c.folderLength);
    fileCalls.clear();

    EXPECT_EQ(deploy(source.c_str(), ErrorBoxes::Shown, DeployKind::Installation),
              c.refusedAt == Step::None);

    // No path the fakes receive may exceed 259 characters, whether the run succeeds or fails.
    for (const std::string& path : fileCalls) EXPECT_LE(path.size(), 259u) << path;
    const Lines logged = log();
    const std::string executablePath = target + kSeparator + "quorvane-chrome-plugin.exe";
    const std::string manifestPath = target + kSeparator + "quorvane-native-manifest.json";
    switch (c.refusedAt) {
        case Step::Folder:
            // A folder too long for the buffer is refused before any file call, and it is logged
            // as result 0.
            EXPECT_EQ(fileCalls, Lines{});
            EXPECT_EQ(logged.back(), "Created directory with result: 0");
            EXPECT_EQ(boxes, Lines{folderBox(target)});
            break;
        case Step::Copy:
            // The log ends on the empty line that closes the copy's error entry.
            EXPECT_EQ(logged.back(), "");
            EXPECT_EQ(boxes, Lines{maintenanceBox("Error copying native host to:\r\n" + executablePath)});
            break;
        case Step::Manifest:
            EXPECT_EQ(fileCalls.back(), executablePath) << "the last call was the copy";
            EXPECT_EQ(boxes, Lines{maintenanceBox("Error copying manifest file to:\r\n" + manifestPath)});
            break;
        default:
            // The second registry call is the set, carrying the full manifest path and a size that
            // counts the terminating NUL.
            EXPECT_EQ(registryCalls[1], "set " + manifestPath + " (" + std::to_string(manifestPath.size() + 1) + ")");
            EXPECT_EQ(boxes, Lines{});
    }
}

// Chrome's names: the executable's has 26 characters, the manifest's 29.
INSTANTIATE_TEST_SUITE_P(FolderLengths, DeploymentWithLongPaths,
                         ::testing::Values(LongPathCase{400, Step::Folder},
                                           LongPathCase{260, Step::Folder},
                                           LongPathCase{259, Step::Copy},
                                           LongPathCase{233, Step::Copy},
                                           LongPathCase{232, Step::Manifest},
                                           LongPathCase{230, Step::Manifest},
                                           LongPathCase{229, Step::None}),
                         testing_support::PrintedCaseName());

// ---- Creating the folder tree -------------------------------------------------------

enum class System { Windows, Linux, Any };

// calls lists every exists and create call expected, in order; result is createDirectoryTree's
// return value.
struct TreeCase {
    const char* name;
    System system;  // whose paths the case's are
    std::string path;
    std::set<std::string> existing, failing;
    Lines calls;  // "? level" asks whether it exists, "+ level" creates it
    bool result;
};

// The fake file system: folders that exist, folders whose creation fails, and the calls made.
std::set<std::string> existingFolders, failingFolders;
Lines treeCalls;
bool treeExists(const char* path) {
    treeCalls.push_back(std::string("? ") + path);
    return existingFolders.count(path) > 0;
}
// A listed failure comes first. A level created earlier, or already present, reports
// AlreadyExists, which counts as success at the last level.
platform::DirectoryResult treeCreate(const char* path) {
    treeCalls.push_back(std::string("+ ") + path);
    if (failingFolders.count(path)) return platform::DirectoryResult::Failed;
    if (!existingFolders.insert(path).second) return platform::DirectoryResult::AlreadyExists;
    return platform::DirectoryResult::Created;
}

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class DirectoryTree : public ::testing::TestWithParam<TreeCase> {};

// Each case installs its own fakes for exists and create, so the real file system is never
// touched.
TEST_P(DirectoryTree, CreatesEachMissingLevelInOrder) {
    const TreeCase& c = GetParam();
    existingFolders = c.existing;
    failingFolders = c.failing;
    treeCalls.clear();
    Scoped<decltype(platform::sys.pathExists)> exists(platform::sys.pathExists, treeExists);
    Scoped<decltype(platform::sys.createDirectory)> create(platform::sys.createDirectory, treeCreate);
    EXPECT_EQ(createDirectoryTree(c.path), c.result);
    EXPECT_EQ(treeCalls, c.calls);
}

// 259 characters fit the path buffers; 260 do not.
const std::string kLongestWindows = "C:\\" + std::string(256, 'x');
// Both are 259 characters: 3 + 256 on Windows and 1 + 258 on Linux.
const std::string kLongestLinux = "/" + std::string(258, 'x');

// Every level above the last is asked for with a trailing separator and created only if missing,
// and the first failure stops the walk. The last level is created without being asked for. A path
// that is too long or empty makes no call at all.
std::vector<TreeCase> treeCases() {
    const std::vector<TreeCase> all = {
        TreeCase{"Local", System::Windows, "C:\\a\\b\\c", {"C:\\"}, {},
                 {"? C:\\", "? C:\\a\\", "+ C:\\a\\", "? C:\\a\\b\\", "+ C:\\a\\b\\", "+ C:\\a\\b\\c"},
                 true},
        // Neither the server nor the share is ever looked at or created.
        TreeCase{"Network", System::Windows, "\\\\srv\\share\\a\\b", {}, {},
                 {"? \\\\srv\\share\\a\\", "+ \\\\srv\\share\\a\\", "+ \\\\srv\\share\\a\\b"}, true},
        TreeCase{"MiddleLevelFails", System::Windows, "C:\\a\\b\\c", {"C:\\"}, {"C:\\a\\b\\"},
                 {"? C:\\", "? C:\\a\\", "+ C:\\a\\", "? C:\\a\\b\\", "+ C:\\a\\b\\"}, false},
        TreeCase{"SlashIsNoLevel", System::Windows, "C:\\a/b", {"C:\\"}, {}, {"? C:\\", "+ C:\\a/b"}, true},
        TreeCase{"LastLevelExists", System::Windows, "C:\\a", {"C:\\", "C:\\a"}, {}, {"? C:\\", "+ C:\\a"}, true},
        TreeCase{"LastLevelFails", System::Windows, "C:\\a", {"C:\\"}, {"C:\\a"}, {"? C:\\", "+ C:\\a"}, false},
        TreeCase{"LongestWindows", System::Windows, kLongestWindows, {"C:\\"}, {},
                 {"? C:\\", "+ " + kLongestWindows}, true},
        TreeCase{"TooLongWindows", System::Windows, kLongestWindows + "x", {}, {}, {}, false},
        TreeCase{"LocalLinux", System::Linux, "/a/b/c", {"/"}, {},
                 {"? /", "? /a/", "+ /a/", "? /a/b/", "+ /a/b/", "+ /a/b/c"}, true},
        // Two leading slashes name no share on Linux.
        TreeCase{"TwoSlashesLinux", System::Linux, "//srv/share", {"/", "//"}, {},
                 {"? /", "? //", "? //srv/", "+ //srv/", "+ //srv/share"}, true},
        TreeCase{"MiddleLevelFailsLinux", System::Linux, "/a/b/c", {"/"}, {"/a/b/"},
                 {"? /", "? /a/", "+ /a/", "? /a/b/", "+ /a/b/"}, false},
        TreeCase{"LastLevelExistsLinux", System::Linux, "/a", {"/", "/a"}, {}, {"? /", "+ /a"}, true},
        TreeCase{"LastLevelFailsLinux", System::Linux, "/a", {"/"}, {"/a"}, {"? /", "+ /a"}, false},
        TreeCase{"LongestLinux", System::Linux, kLongestLinux, {"/"}, {}, {"? /", "+ " + kLongestLinux},
                 true},
        TreeCase{"TooLongLinux", System::Linux, kLongestLinux + "x", {}, {}, {}, false},
        // No folder is no place to install: not even asked for.
        TreeCase{"Empty", System::Any, "", {}, {}, {}, false},
    };
    // Only the cases written for this platform's separator run, along with those for any platform.
    const System own = kSeparator == '\\' ? System::Windows : System::Linux;
    std::vector<TreeCase> cases;
    for (const TreeCase& c : all)
        if (c.system == own || c.system == System::Any) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DirectoryTree, ::testing::ValuesIn(treeCases()),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

}  // namespace
