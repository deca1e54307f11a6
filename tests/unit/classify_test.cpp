/*
 * Checks classifyCommandLine, which turns an argument count and vector into a RunMode. The cases
 * cover exact option spellings, the staged-update executable name and the command lines browsers
 * pass. A second suite checks isElevationAvailable against reported OS versions. It swaps
 * platform::sys.osVersion for reportVersion through a ScopedCall, and the running case's version
 * sits in a file-scope variable that the fake reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "app/run_modes.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

// words is the argument vector as the program receives it, with the program's path as the first
// word.
struct Case {
    std::vector<const char*> words;
    RunMode expected;
};

// The program's file name (without its folder), the other words, the mode.
void PrintTo(const Case& c, std::ostream* out) {
    for (std::size_t i = 0; i < c.words.size(); ++i) {
        const char* word = c.words[i];
        // Only the first word is a path, so only it is cut after its last backslash; later words
        // such as kOrigin print whole.
        const char* slash = i == 0 ? std::strrchr(word, '\\') : nullptr;
        *out << (i == 0 ? "" : " ") << (slash ? slash + 1 : word);
    }
    *out << " -> mode " << static_cast<int>(c.expected);
}

class Classification : public ::testing::TestWithParam<Case> {};

TEST_P(Classification, SelectsTheRunMode) {
    const Case& c = GetParam();
    // The vector's size is passed as the argument count, so the empty case exercises a count of
    // zero. The streamed message guards against reading a missing first word.
    EXPECT_EQ(classifyCommandLine(static_cast<std::int32_t>(c.words.size()), c.words.data()),
              c.expected)
        << "word 0: " << (c.words.empty() ? "(none)" : c.words[0]);
}

const char kHost[] = "C:\\Users\\u\\AppData\\Roaming\\Quorvane\\quorvane-chrome-plugin.exe";
// A name containing -update.exe. The cases show such a name wins over every option except a lone
// --test, which still gives DryRun.
const char kStaged[] = "C:\\q\\quorvane-chrome-plugin-update.exe";
const char kHelper[] = "C:\\Users\\u\\AppData\\Local\\Temp\\quorvane-chrome-plugin-uninstall.exe";
// An origin in the shape a browser passes as the first argument. The cases below show it never
// selects a mode of its own.
const char kOrigin[] = "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/";
const char kFirefoxManifest[] =
    "C:\\Users\\u\\AppData\\Roaming\\Quorvane\\firefox\\quorvane-native-manifest.json";

// Options are matched only in their exact lowercase spelling and with an exact word count;
// anything else falls back to Host. So --update alone or --update 1 2 is Host. --update takes any
// one following word, even "abc", and a program path with no other word means Install.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Classification,
    ::testing::Values(
        Case{{kHost, "--test"}, RunMode::DryRun}, Case{{kStaged, "--test"}, RunMode::DryRun},
        Case{{kHost, "--test", "x"}, RunMode::Host}, Case{{kHost, "--TEST"}, RunMode::Host},
        Case{{kStaged}, RunMode::StagedUpdateLaunch},
        Case{{kStaged, "chrome-extension://abc/"}, RunMode::StagedUpdateLaunch},
        Case{{kStaged, "--update", "12"}, RunMode::StagedUpdateLaunch},
        Case{{"C:\\q\\QUORVANE-CHROME-PLUGIN-UPDATE.EXE", "x"}, RunMode::StagedUpdateLaunch},
        Case{{"C:\\q\\quorvane-chrome-plugin-update.exe.old"}, RunMode::StagedUpdateLaunch},
        // The last '-' is in the folder and -update.exe follows it.
        Case{{"C:\\x-update.exe\\plugin.exe"}, RunMode::StagedUpdateLaunch},
        Case{{"quorvane-chrome-plugin-update.ex"}, RunMode::Install},
        Case{{kHost}, RunMode::Install}, Case{{kHost, "--deploy"}, RunMode::Deploy},
        Case{{kHost, "--Deploy"}, RunMode::Host},
        Case{{kHost, "chrome-extension://abc/"}, RunMode::Host},
        Case{{kHost, "--update"}, RunMode::Host},
        Case{{kHost, "--update", "123"}, RunMode::UpdateFromParent},
        Case{{kHost, "--update", "abc"}, RunMode::UpdateFromParent},
        Case{{kHost, "--UPDATE", "123"}, RunMode::Host},
        Case{{kHost, "/path/manifest.json", "probe@example.org"}, RunMode::Host},
        Case{{kHost, "--update", "1", "2"}, RunMode::Host}, Case{{}, RunMode::Host},
        // The options of the whole life of an installation, exactly as
        // written; the helper copy of an uninstall takes its parent's id.
        Case{{kHost, "--uninstall"}, RunMode::Uninstall},
        Case{{kHelper, "--uninstall", "4242"}, RunMode::Uninstall},
        Case{{kHost, "--uninstall", "1", "2"}, RunMode::Host},
        Case{{kHost, "--Uninstall"}, RunMode::Host},
        Case{{kHost, "--version"}, RunMode::ShowVersion},
        Case{{kHost, "--version", "x"}, RunMode::Host}, Case{{kHost, "-v"}, RunMode::Host},
        Case{{kHost, "--help"}, RunMode::ShowHelp}, Case{{kHost, "--HELP"}, RunMode::Host},
        Case{{kHost, "-h"}, RunMode::Host}, Case{{kHost, "--check"}, RunMode::Check},
        Case{{kHost, "--check", "1"}, RunMode::Host},
        Case{{kStaged, "--uninstall"}, RunMode::StagedUpdateLaunch},
        Case{{kStaged, "--check"}, RunMode::StagedUpdateLaunch},
        // Every command line a browser passes: the origin alone (Chromium
        // on Linux), the origin and the parent window (Chromium on Windows),
        // the manifest and the add-on id (Firefox).
        Case{{kHost, kOrigin}, RunMode::Host},
        Case{{kHost, kOrigin, "--parent-window=0"}, RunMode::Host},
        Case{{kHost, kOrigin, "--parent-window=657862"}, RunMode::Host},
        Case{{kHost, kFirefoxManifest, "quorvane@vendor.example"}, RunMode::Host},
        Case{{kHost, kFirefoxManifest, "{c2efcfaf-c094-486f-8f94-c5eb871e437b}"}, RunMode::Host}),
    testing_support::PrintedCaseName());

// One reported OS version and whether elevation should then be offered.
struct VersionCase {
    platform::OsVersion version;
    bool elevation;
};

void PrintTo(const VersionCase& c, std::ostream* out) {
    // An unknown version has no meaningful numbers, so only the flag is printed.
    if (!c.version.known) {
        *out << "unknown version";
        return;
    }
    *out << "platform " << c.version.platformId << " version " << c.version.major << "."
         << c.version.minor;
}

class Elevation : public ::testing::TestWithParam<VersionCase> {};

// File-scope so that reportVersion, a plain function that fits the osVersion slot, can hand back
// what the running case set.
platform::OsVersion reported;
platform::OsVersion reportVersion() { return reported; }

TEST_P(Elevation, UsesRunasExceptOnVersion51AndOutsideNt) {
    // Set before the fake is installed, so the very first call through sys.osVersion sees this
    // case's version.
    reported = GetParam().version;
    // The fake replaces sys.osVersion only while fake is in scope. isElevationAvailable reaches
    // the version solely through that slot.
    platform::ScopedCall<decltype(platform::sys.osVersion)> fake(platform::sys.osVersion,
                                                                 reportVersion);
    EXPECT_EQ(isElevationAvailable(), GetParam().elevation)
        << "platform " << reported.platformId << " version " << reported.major << "."
        << reported.minor;
}

// The fields are the known flag, the platform id, and the major and minor numbers, in the order
// PrintTo reads them. Among platform 2, only 5.1 gives false; platform 1 and an unknown version
// also give false.
INSTANTIATE_TEST_SUITE_P(Versions, Elevation,
                         ::testing::Values(VersionCase{{true, 2, 5, 0}, true},
                                           VersionCase{{true, 2, 5, 1}, false},
                                           VersionCase{{true, 2, 5, 2}, true},
                                           VersionCase{{true, 2, 6, 1}, true},
                                           VersionCase{{true, 2, 10, 0}, true},
                                           VersionCase{{true, 1, 4, 10}, false},
                                           VersionCase{{false, 2, 10, 0}, false}),
                         testing_support::PrintedCaseName());

}  // namespace
