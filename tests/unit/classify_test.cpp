#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "app/run_modes.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

struct Case {
    std::vector<const char*> words;
    RunMode expected;
};

// The program's file name (without its folder), the other words, the mode.
void PrintTo(const Case& c, std::ostream* out) {
    for (std::size_t i = 0; i < c.words.size(); ++i) {
        const char* word = c.words[i];
        const char* slash = i == 0 ? std::strrchr(word, '\\') : nullptr;
        *out << (i == 0 ? "" : " ") << (slash ? slash + 1 : word);
    }
    *out << " -> mode " << c.expected;
}

class Classification : public ::testing::TestWithParam<Case> {};

TEST_P(Classification, SelectsTheRunMode) {
    const Case& c = GetParam();
    EXPECT_EQ(classifyCommandLine(static_cast<std::int32_t>(c.words.size()), c.words.data()),
              c.expected)
        << "word 0: " << (c.words.empty() ? "(none)" : c.words[0]);
}

const char kHost[] = "C:\\Users\\u\\AppData\\Roaming\\Quorvane\\quorvane-chrome-plugin.exe";
const char kStaged[] = "C:\\q\\quorvane-chrome-plugin-update.exe";
const char kHelper[] = "C:\\Users\\u\\AppData\\Local\\Temp\\quorvane-chrome-plugin-uninstall.exe";
const char kOrigin[] = "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/";
const char kFirefoxManifest[] =
    "C:\\Users\\u\\AppData\\Roaming\\Quorvane\\firefox\\quorvane-native-manifest.json";

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Classification,
    ::testing::Values(
        Case{{kHost, "--test"}, DryRun},
        Case{{kStaged, "--test"}, DryRun},
        Case{{kHost, "--test", "x"}, Host},
        Case{{kHost, "--TEST"}, Host},
        Case{{kStaged}, StagedUpdateLaunch},
        Case{{kStaged, "chrome-extension://abc/"}, StagedUpdateLaunch},
        Case{{kStaged, "--update", "12"}, StagedUpdateLaunch},
        Case{{"C:\\q\\QUORVANE-CHROME-PLUGIN-UPDATE.EXE", "x"}, StagedUpdateLaunch},
        Case{{"C:\\q\\quorvane-chrome-plugin-update.exe.old"}, StagedUpdateLaunch},
        // The last '-' is in the folder and -update.exe follows it.
        Case{{"C:\\x-update.exe\\plugin.exe"}, StagedUpdateLaunch},
        Case{{"quorvane-chrome-plugin-update.ex"}, Install},
        Case{{kHost}, Install},
        Case{{kHost, "--deploy"}, Deploy},
        Case{{kHost, "--Deploy"}, Host},
        Case{{kHost, "chrome-extension://abc/"}, Host},
        Case{{kHost, "--update"}, Host},
        Case{{kHost, "--update", "123"}, UpdateFromParent},
        Case{{kHost, "--update", "abc"}, UpdateFromParent},
        Case{{kHost, "--UPDATE", "123"}, Host},
        Case{{kHost, "/path/manifest.json", "probe@example.org"}, Host},
        Case{{kHost, "--update", "1", "2"}, Host},
        Case{{}, Host},
        // The options of the whole life of an installation, exactly as
        // written; the helper copy of an uninstall takes its parent's id.
        Case{{kHost, "--uninstall"}, Uninstall},
        Case{{kHelper, "--uninstall", "4242"}, Uninstall},
        Case{{kHost, "--uninstall", "1", "2"}, Host},
        Case{{kHost, "--Uninstall"}, Host},
        Case{{kHost, "--version"}, ShowVersion},
        Case{{kHost, "--version", "x"}, Host},
        Case{{kHost, "-v"}, Host},
        Case{{kHost, "--help"}, ShowHelp},
        Case{{kHost, "--HELP"}, Host},
        Case{{kHost, "-h"}, Host},
        Case{{kHost, "--check"}, Check},
        Case{{kHost, "--check", "1"}, Host},
        Case{{kStaged, "--uninstall"}, StagedUpdateLaunch},
        Case{{kStaged, "--check"}, StagedUpdateLaunch},
        // Every command line a browser passes: the origin alone (Chromium
        // on Linux), the origin and the parent window (Chromium on Windows),
        // the manifest and the add-on id (Firefox).
        Case{{kHost, kOrigin}, Host},
        Case{{kHost, kOrigin, "--parent-window=0"}, Host},
        Case{{kHost, kOrigin, "--parent-window=657862"}, Host},
        Case{{kHost, kFirefoxManifest, "quorvane@vendor.example"}, Host},
        Case{{kHost, kFirefoxManifest, "{c2efcfaf-c094-486f-8f94-c5eb871e437b}"}, Host}),
    testing_support::PrintedCaseName());

struct VersionCase {
    platform::OsVersion version;
    bool elevation;
};

void PrintTo(const VersionCase& c, std::ostream* out) {
    if (!c.version.known) {
        *out << "unknown version";
        return;
    }
    *out << "platform " << c.version.platformId << " version " << c.version.major << "."
         << c.version.minor;
}

class Elevation : public ::testing::TestWithParam<VersionCase> {};

platform::OsVersion reported;
platform::OsVersion reportVersion() { return reported; }

TEST_P(Elevation, UsesRunasExceptOnVersion51AndOutsideNt) {
    reported = GetParam().version;
    platform::ScopedCall<decltype(platform::sys.osVersion)> fake(platform::sys.osVersion,
                                                                 reportVersion);
    EXPECT_EQ(isElevationAvailable(), GetParam().elevation)
        << "platform " << reported.platformId << " version " << reported.major << "."
        << reported.minor;
}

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
