// Removal through the platform calls: the real file system in a temporary
// folder, a recorded registration and list of installed programs, and the
// reported lines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "diag/report.h"
#include "install/uninstall.h"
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

// Each ScopedCall member below routes one platform call to a recorded function for the fixture's
// lifetime.
template <typename Fn>
using Scoped = platform::ScopedCall<Fn>;

const char kSeparator = platform::pathSeparator();
// A backslash separator means Windows, which decides the name of the renamed-aside executable
// below.
const bool kWindows = kSeparator == '\\';

// ---- The recorded world -------------------------------------------------------------

// Each place with what it holds; removing one empties it.
std::vector<std::pair<std::string, std::pair<platform::RegistrationState, std::string>>> places;
// Lists the places in the order they were recorded, whatever the argument, so the reported lines
// follow that order.
std::vector<std::string> listPlaces(const char*) {
    std::vector<std::string> names;
    for (const auto& place : places) names.push_back(place.first);
    return names;
}
// Finds the first entry by name and copies its text out; a place that was never recorded reads as
// Missing and leaves *value untouched.
platform::RegistrationState readPlace(const char* place, std::string* value) {
    for (const auto& entry : places)
        if (entry.first == place) {
            *value = entry.second.second;
            return entry.second.first;
        }
    return platform::RegistrationState::Missing;
}
// Marks every entry with that name as Missing with empty text instead of erasing it, so indexes
// into places stay valid after a removal; it reports success even for an unknown place.
bool removePlace(const char* place) {
    for (auto& entry : places)
        if (entry.first == place) entry.second = {platform::RegistrationState::Missing, ""};
    return true;
}

// entriesRemoved records each name passed to removeEntry; entryResult is what every such call
// returns, success unless a test sets another result.
Lines entriesRemoved;
long entryResult;
long removeEntry(const char* name) {
    entriesRemoved.push_back(name);
    return entryResult;
}

std::string undeletable;
bool deleteUnlessUndeletable(const char* path) {
    // Deletion fails for the one path in undeletable; every other path goes to the real deletion,
    // so the files in the temporary folder really disappear.
    return path != undeletable && platform::realCalls().deleteFile(path);
}

Lines reported;
void record(ReportKind kind, const std::string& line) {
    // Error lines get the prefix "error: " so a test can tell them from ordinary lines by their
    // text alone.
    reported.push_back((kind == ReportKind::Error ? "error: " : "") + line);
}

class Uninstall : public ::testing::Test {
protected:
    // The running executable is placed in Downloads, outside the installation folder, so its log
    // lies there and survives the removal under test.
    Uninstall() : executable(downloads + kSeparator + "quorvane-chrome-plugin.exe") {
        fs::create_directories(downloads);
        appData.set(dir / "Roaming");
        // The recorded world is namespace-level state shared by every test, so each constructor
        // resets it before the test fills it.
        places.clear();
        entriesRemoved.clear();
        entryResult = platform::kRegistrySuccess;
        undeletable.clear();
        reported.clear();
        // Routes reported lines into reported; the destructor clears the sink so that nothing
        // writes into these globals after the fixture ends.
        reportSink = record;
    }
    ~Uninstall() override { reportSink = nullptr; }

    std::string path(const std::string& name) const { return folder + kSeparator + name; }
    // The files an installation, its updates and its host leave.
    void install() const {
        // Each file is written with its own name as its content.
        fs::create_directories(folder);
        for (const char* name : {"quorvane-chrome-plugin.exe", "quorvane-native-manifest.json", "OLMEX.dll",
                                 "quorvane-chrome-plugin-update.exe", "native-quorvane.log"})
            writeFile(path(name), name);
        writeFile(path(leftover), "an old executable renamed aside");
    }
    // Reads the log beside the running executable in Downloads, which the removal of the
    // installation folder leaves in place.
    Lines log() const { return logMessages(readFile(downloads + kSeparator + "native-quorvane.log")); }

    // Declared before the paths built from it: members initialize in declaration order, and
    // manifest in turn needs folder through path().
    TempDir dir;
    const std::string downloads = dir / "Downloads";
    const std::string folder = dir / "Roaming" + kSeparator + "Quorvane";
    const std::string manifest = path("quorvane-native-manifest.json");
    const std::string leftover = kWindows ? "qv3F.tmp" : "quorvane-chrome-plugin.exe.Ab12Cd";
    FakeExecutablePath executable;
    FakeAppData appData;
    // Every platform call the removal uses is answered by the recorded world, except that
    // deleteFile still deletes real files.
    Scoped<decltype(platform::sys.registrationPlaces)> s2{platform::sys.registrationPlaces, listPlaces};
    Scoped<decltype(platform::sys.readRegistration)> s3{platform::sys.readRegistration, readPlace};
    Scoped<decltype(platform::sys.removeRegistration)> s4{platform::sys.removeRegistration, removePlace};
    Scoped<decltype(platform::sys.removeUninstallEntry)> s5{platform::sys.removeUninstallEntry, removeEntry};
    Scoped<decltype(platform::sys.deleteFile)> s6{platform::sys.deleteFile, deleteUnlessUndeletable};
};

// Place 1 names this installation's manifest and is removed. Place 2 names another manifest and
// place 3 holds something else, so both are kept and reported. Place 4 is already missing and
// earns no line.
TEST_F(Uninstall, RemovesWhatNamesTheInstallationAndKeepsTheRest) {
    install();
    places = {{"place 1", {platform::RegistrationState::Names, manifest}},
              {"place 2", {platform::RegistrationState::Names, "/other/manifest.json"}},
              {"place 3", {platform::RegistrationState::Other, ""}},
              {"place 4", {platform::RegistrationState::Missing, ""}}};

    EXPECT_EQ(uninstall(), UninstallResult::Removed);

    // The order in which the files are expected to go: the manifest first, and the running host's
    // executable and log last.
    const Lines files = {path("quorvane-native-manifest.json"), path("quorvane-chrome-plugin-update.exe"),
                         path("OLMEX.dll"), path(leftover), path("quorvane-chrome-plugin.exe"),
                         path("native-quorvane.log")};
    Lines expected = {"removed registration place 1", "kept place 2: it names another manifest: /other/manifest.json",
                      "kept place 3: it is not a registration made by the installation",
                      "removed the entry of the list of installed programs (com.quorvanehq.api)"};
    for (const std::string& file : files) expected.push_back("removed " + file);
    expected.push_back("removed folder " + folder);
    expected.push_back("Quorvane for Chrome is uninstalled");
    EXPECT_EQ(reported, expected);
    EXPECT_FALSE(fs::exists(folder));
    // Only the Quorvane folder goes; the application data folder holding it stays.
    EXPECT_TRUE(fs::exists(appData.folder()));
    // The kept place still holds its text, because removePlace was never called for it.
    EXPECT_EQ(places[1].second.second, "/other/manifest.json");
    EXPECT_EQ(entriesRemoved, Lines{"com.quorvanehq.api"});

    // The running executable's own log, beside it, records every removal.
    Lines logged = {"Uninstalling from folder: " + folder, "Removed: registration place 1",
                    "Removed: the entry of the list of installed programs (com.quorvanehq.api)"};
    // The log records removals only: the kept places and the closing summary are not written to
    // it.
    for (const std::string& file : files) logged.push_back("Removed: " + file);
    logged.push_back("Removed: folder " + folder);
    EXPECT_EQ(log(), logged);
}

TEST_F(Uninstall, WithNothingInstalledSucceedsAndSaysSo) {
    // No files and no places exist, and removing the entry answers not found, so there is nothing
    // to remove, and that still counts as success.
    entryResult = platform::kRegistryNotFound;
    EXPECT_EQ(uninstall(), UninstallResult::Removed);
    EXPECT_EQ(reported, Lines{"Quorvane for Chrome is not installed: nothing to remove"});
}

// One way a removal fails: a single file whose deletion is refused, or an entry removal that
// returns a result other than success.
struct FailureCase {
    const char* name;
    std::string file;       // that cannot be deleted; empty: none
    long entryResult;
    std::string failed;     // what the error line names, after the folder
};

// Names each case by its name field in the test output.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class UninstallFailure : public Uninstall, public ::testing::WithParamInterface<FailureCase> {};

// What fails is named on an error line, the rest goes, and the summary says
// that the installation is not completely removed.
TEST_P(UninstallFailure, RemovesTheRestAndFails) {
    const FailureCase& c = GetParam();
    install();
    // Only this one file is refused; the rest of the removal must still go on around it.
    if (!c.file.empty()) undeletable = path(c.file);
    entryResult = c.entryResult;

    EXPECT_EQ(uninstall(), UninstallResult::Failed);

    // The error names the refused file's full path, or the entry's description when no file fails.
    const std::string what = c.file.empty() ? c.failed : path(c.file);
    EXPECT_TRUE(testing_support::contains(
        reported, "error: cannot remove " + what + ": it may be in use (close the browsers) or not writable"))
        << ::testing::PrintToString(reported);
    // The summary comes last and counts the parts left behind, exactly one in each case.
    EXPECT_EQ(reported.back(),
              "error: Quorvane for Chrome is not completely removed: 1 of its parts could not be removed; "
              "run --uninstall again once the browsers are closed");
    // Whatever stays in the folder: only the refused file, or nothing at all when only the entry
    // failed and the folder itself is gone.
    std::vector<std::string> left;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, c.file.empty() ? Lines{} : Lines{c.file});
    EXPECT_TRUE(testing_support::contains(log(), "**** Error: Failed to remove " + what));
}

// The executable and the library are each refused once; the third case has every file deleted
// while the entry removal answers 5.
INSTANTIATE_TEST_SUITE_P(
    Pieces, UninstallFailure,
    ::testing::Values(FailureCase{"the executable", "quorvane-chrome-plugin.exe", platform::kRegistrySuccess, ""},
                      FailureCase{"the library", "OLMEX.dll", platform::kRegistrySuccess, ""},
                      FailureCase{"the entry", "", 5,
                                  "the entry of the list of installed programs (com.quorvanehq.api)"}),
    testing_support::PrintedCaseName());

// A running program's file can be deleted on Linux, not on Windows: there
// the installed executable hands the removal to a copy of itself in the
// temporary folder, which waits for it to end.
class UninstallFromTheInstallation : public Uninstall {
protected:
    // Constructed after the base fixture, so the executable seen as running is the one inside the
    // installation folder.
    UninstallFromTheInstallation() : fromInstallation(path("quorvane-chrome-plugin.exe")) {}
    FakeExecutablePath fromInstallation;
};

// State for the calls this test replaces: the folder given as temporary, and the processes started
// and executables copied, recorded as text.
std::string temporary;
std::string temporaryFolder() { return temporary; }
Lines started;
// Records the start and reports success without starting anything, so no helper really runs.
bool recordStart(const char* file, const char* parameters) {
    started.push_back(std::string(file) + " " + parameters);
    return true;
}
Lines copied;
// Records the copy and reports success without copying anything.
bool recordCopy(const char* from, const char* to) {
    copied.push_back(std::string(from) + " -> " + to);
    return true;
}

TEST_F(UninstallFromTheInstallation, RemovesItselfOrHandsOverToACopy) {
    install();
    temporary = dir / "Temp";
    started.clear();
    copied.clear();
    // Replaced only in this test, after install() and before uninstall(), so they are in place
    // when the removal decides how to proceed.
    Scoped<decltype(platform::sys.temporaryFolder)> t1{platform::sys.temporaryFolder, temporaryFolder};
    Scoped<decltype(platform::sys.startProcess)> t2{platform::sys.startProcess, recordStart};
    Scoped<decltype(platform::sys.copyExecutable)> t3{platform::sys.copyExecutable, recordCopy};

    const UninstallResult result = uninstall();

    // Where a running executable can be deleted, the removal finishes in this process and starts
    // nothing.
    if (platform::runningExecutableDeletable()) {
        EXPECT_EQ(result, UninstallResult::Removed);
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(started, Lines{});
        return;
    }
    const std::string helper = temporary + kSeparator + "quorvane-chrome-plugin-uninstall.exe";
    EXPECT_EQ(result, UninstallResult::HandedOver);
    EXPECT_EQ(copied, Lines{platform::sys.runningImagePath() + " -> " + helper});
    // The copy gets --uninstall and this process's id, which lets it wait for this process to end.
    EXPECT_EQ(started, Lines{helper + " --uninstall " + std::to_string(platform::sys.currentProcessId())});
    EXPECT_EQ(reported, Lines{"the removal continues in " + helper + " once this process has ended"});
    // Since the copy is never really started, the installation stays as install() left it.
    EXPECT_TRUE(fs::exists(path("quorvane-native-manifest.json"))) << "the copy removes everything";
}

}  // namespace
