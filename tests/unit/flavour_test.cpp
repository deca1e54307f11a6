// The flavour told by the executable's own name, what each flavour installs
// where, and the path services built on the executable's own path.
#include <gtest/gtest.h>

#include <string>

#include "install/flavour.h"
#include "install/manifest.h"
#include "install/paths.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

using testing_support::FakeAppData;
using testing_support::FakeExecutablePath;

// Every path fixture below follows the running platform, so one set of tests covers both separator
// styles.
const bool kWindowsPaths = platform::pathSeparator() == '\\';

std::string inSomeFolder(const std::string& name) {
    // inSomeFolder("") gives just the folder with its trailing separator, which PrintTo strips
    // from case names.
    return (kWindowsPaths ? "C:\\Program Files\\q\\" : "/opt/q/") + name;
}

struct NameCase {
    std::string path;
    BrowserFlavour expected;
};

// The path without the folder that most cases share.
void PrintTo(const NameCase& c, std::ostream* out) {
    // A path outside this folder, such as the empty one, is printed whole.
    const std::string folder = inSomeFolder("");
    *out << (c.path.compare(0, folder.size(), folder) == 0 ? c.path.substr(folder.size()) : c.path)
         << " -> flavour " << browserCode(c.expected);
}

class FlavourFromName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FlavourFromName, ComparesOnlyTheStartOfTheFileNameWithoutCase) {
    // From here on, the path detectBrowserFlavour reads is this case's path.
    FakeExecutablePath executable(GetParam().path);
    EXPECT_EQ(detectBrowserFlavour(), GetParam().expected) << GetParam().path;
}

// A name must begin with a full flavour prefix, in any case; "quorvane-opera.exe",
// "quorvane-firefox-plugi.exe" and a "my-" prefix all fall back to Chrome, and so does the empty
// path.
INSTANTIATE_TEST_SUITE_P(
    Names, FlavourFromName,
    ::testing::Values(
        NameCase{inSomeFolder("quorvane-firefox-plugin.exe"), BrowserFlavour::Firefox},
        NameCase{inSomeFolder("QUORVANE-FIREFOX-PLUGIN (2).exe"), BrowserFlavour::Firefox},
        NameCase{inSomeFolder("quorvane-firefox-plugin"), BrowserFlavour::Firefox},
        NameCase{inSomeFolder("Quorvane-Opera-Plugin.EXE"), BrowserFlavour::Opera},
        NameCase{inSomeFolder("quorvane-opera-plugin-update.exe"), BrowserFlavour::Opera},
        NameCase{inSomeFolder("quorvane-chrome-plugin.exe"), BrowserFlavour::Chrome},
        NameCase{inSomeFolder("quorvane-chrome-plugin-update.exe"), BrowserFlavour::Chrome},
        NameCase{inSomeFolder("setup.exe"), BrowserFlavour::Chrome},
        NameCase{inSomeFolder("quorvane-opera.exe"), BrowserFlavour::Chrome},
        NameCase{inSomeFolder("quorvane-firefox-plugi.exe"), BrowserFlavour::Chrome},
        NameCase{inSomeFolder("my-quorvane-firefox-plugin.exe"), BrowserFlavour::Chrome},
        // Only the file name counts, never its folder.
        NameCase{inSomeFolder("quorvane-firefox-plugin") + platform::pathSeparator() + "setup.exe",
                 BrowserFlavour::Chrome},
        NameCase{"", BrowserFlavour::Chrome}),
    testing_support::PrintedCaseName());

// ---- What each flavour installs, where ---------------------------------------

struct TraitsCase {
    BrowserFlavour flavour;
    std::string executableName;
    // For Firefox this gives <application data>/Quorvane/firefox; for Chrome the folder is
    // Quorvane itself.
    std::string folderName;  // below "Quorvane"; empty for none
    std::string hostName;
    // Each key ends with the host name; Opera shares Chrome's registry path, only Firefox's is
    // under Mozilla.
    std::string registryKey;
    // The resource id loaded by loadTextResource to check the manifest's "name".
    std::uint16_t templateId;
};

const TraitsCase kFirefox{BrowserFlavour::Firefox,
                          "quorvane-firefox-plugin.exe",
                          "firefox",
                          "com.quorvanehq.api.firefox",
                          "Software\\Mozilla\\NativeMessagingHosts\\com.quorvanehq.api.firefox",
                          102};
const TraitsCase kOpera{BrowserFlavour::Opera,
                        "quorvane-opera-plugin.exe",
                        "opera",
                        "com.quorvanehq.api.opera",
                        "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api.opera",
                        103};
// The flavour value is kept as given, while every other field is Chrome's, so raw codes can be
// tested against Chrome's traits.
TraitsCase chromeAs(BrowserFlavour flavour) {
    return TraitsCase{flavour,
                      "quorvane-chrome-plugin.exe",
                      "",
                      "com.quorvanehq.api",
                      "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api",
                      101};
}

// Every code other than Firefox's and Opera's is Chrome.
TraitsCase chromeAs(std::int32_t code) { return chromeAs(static_cast<BrowserFlavour>(code)); }

void PrintTo(const TraitsCase& c, std::ostream* out) {
    *out << "flavour " << browserCode(c.flavour) << " " << c.executableName;
}

class Traits : public ::testing::TestWithParam<TraitsCase> {
protected:
    // Set inside the test, so each case starts from this fixture's own application data folder.
    FakeAppData appData;
};

TEST_P(Traits, NameFolderHostKeyAndTemplate) {
    const TraitsCase& expected = GetParam();
    // Raw codes such as 7 or -1 go straight to flavourTraits; the case passes only if Chrome's
    // traits come back.
    const FlavourTraits& traits = flavourTraits(expected.flavour);
    EXPECT_EQ(traits.executableName, expected.executableName);
    EXPECT_EQ(traits.hostName, expected.hostName);
    EXPECT_EQ(traits.registryKey, expected.registryKey);
    EXPECT_EQ(traits.templateId, expected.templateId);
    // The registry's host name is the manifest's "name".
    EXPECT_NE(loadTextResource(traits.templateId).find("\"name\": \"" + expected.hostName + "\","),
              std::string::npos);

    // The installed executable keeps its flavour when it deploys again.
    const char separator = platform::pathSeparator();
    // Needed before deploymentFolder; without it the folder is empty, as the DeploymentFolder test
    // shows.
    appData.set(kWindowsPaths ? "C:\\Users\\u\\AppData\\Roaming" : "/home/u/.local/share");
    FakeExecutablePath executable(inSomeFolder(expected.executableName));
    // Firefox on Linux expects "/home/u/.local/share/Quorvane/firefox"; Chrome expects
    // "/home/u/.local/share/Quorvane".
    const std::string folder = appData.folder() + separator + "Quorvane" +
                               (expected.folderName.empty() ? "" : separator + expected.folderName);
    EXPECT_EQ(deploymentFolder(), folder);
    // Compared with traits.flavour, not expected.flavour, because a raw code such as 7 cannot come
    // back from a file name.
    EXPECT_EQ(detectBrowserFlavour(), traits.flavour);
}

// Codes 0, 2, 7 and -1 cover values next to, past and below the named flavours.
INSTANTIATE_TEST_SUITE_P(Flavours, Traits,
                         ::testing::Values(kFirefox, kOpera, chromeAs(BrowserFlavour::Chrome),
                                           chromeAs(0), chromeAs(2), chromeAs(7), chromeAs(-1)),
                         testing_support::PrintedCaseName());

// Without the user's folder there is nowhere to install: never the root of
// the current drive or file system.
TEST(DeploymentFolder, IsEmptyWhenTheApplicationDataFolderIsUnknown) {
    // Left unset, so the application data folder is unknown.
    const FakeAppData appData;
    FakeExecutablePath executable(inSomeFolder("quorvane-opera-plugin.exe"));
    EXPECT_EQ(deploymentFolder(), "");
}

// ---- The executable's own name and folder --------------------------------------

struct PathCase {
    std::string modulePath;
    std::string fileName;
    std::string directory;
    // The file name with its final extension replaced by "-update.exe", or with "-update.exe"
    // appended when it has none.
    std::string updateName;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.modulePath; }

class OwnPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(OwnPath, NameFolderAndUpdateName) {
    const PathCase& c = GetParam();
    FakeExecutablePath executable(c.modulePath);
    EXPECT_EQ(ownFileName(), c.fileName) << c.modulePath;
    EXPECT_EQ(ownDirectory(), c.directory) << c.modulePath;
    EXPECT_EQ(updateExecutableName(), c.updateName) << c.modulePath;
}

std::vector<PathCase> pathCases() {
    // The Windows list is used only where the separator is a backslash, since its drive and share
    // paths mean nothing elsewhere.
    if (kWindowsPaths)
        return {
            {"C:\\q\\quorvane-chrome-plugin.exe", "quorvane-chrome-plugin.exe", "C:\\q",
             "quorvane-chrome-plugin-update.exe"},
            {"C:\\quorvane.beta.exe", "quorvane.beta.exe", "C:", "quorvane.beta-update.exe"},
            {"C:\\q\\quorvane-chrome-plugin", "quorvane-chrome-plugin", "C:\\q",
             "quorvane-chrome-plugin-update.exe"},
            {"\\\\server\\share\\x.exe", "x.exe", "\\\\server\\share", "x-update.exe"},
            {"\\\\server\\share\\a\\b\\x.exe", "x.exe", "\\\\server\\share\\a\\b", "x-update.exe"},
            {"C:\\dotted.folder\\name", "name", "C:\\dotted.folder", "name-update.exe"},
            {"C:/q/x.exe", "x.exe", "C:/q", "x-update.exe"},
            {"x.exe", "x.exe", "", "x-update.exe"},
        };
    // A file at the root has an empty directory, as does a bare name on Windows.
    return {
        {"/opt/q/quorvane-chrome-plugin.exe", "quorvane-chrome-plugin.exe", "/opt/q",
         "quorvane-chrome-plugin-update.exe"},
        {"/quorvane.beta.exe", "quorvane.beta.exe", "", "quorvane.beta-update.exe"},
        {"/opt/q/quorvane-chrome-plugin", "quorvane-chrome-plugin", "/opt/q",
         "quorvane-chrome-plugin-update.exe"},
        {"/opt/dotted.folder/name", "name", "/opt/dotted.folder", "name-update.exe"},
        // A backslash is an ordinary character in a Linux name.
        {"/opt/C:\\q\\x.exe", "C:\\q\\x.exe", "/opt", "C:\\q\\x-update.exe"},
    };
}

INSTANTIATE_TEST_SUITE_P(ModulePaths, OwnPath, ::testing::ValuesIn(pathCases()),
                         testing_support::PrintedCaseName());

// A path longer than the 260-character buffers is taken whole: a shortened
// folder would be another folder, a shortened name another flavour.
TEST(OwnPathBeyondTheBuffers, IsNeverCut) {
    const char separator = platform::pathSeparator();
    // The folder alone is over 300 characters, already past a 260-character buffer.
    const std::string folder = inSomeFolder(std::string(300, 'f')) + separator + "g";
    FakeExecutablePath executable(folder + separator + "quorvane-firefox-plugin.exe");
    EXPECT_EQ(ownDirectory(), folder);
    EXPECT_EQ(ownFileName(), "quorvane-firefox-plugin.exe");
    EXPECT_EQ(detectBrowserFlavour(), BrowserFlavour::Firefox);
}

TEST(PathBuffer, HoldsAtMost259Characters) {
    // 259 characters fit and 260 do not, leaving room in a 260-character buffer for the
    // terminating null.
    EXPECT_TRUE(fitsPathBuffer(std::string(259, 'p')));
    EXPECT_FALSE(fitsPathBuffer(std::string(260, 'p')));
    // joinPath puts exactly one platform separator between the parts.
    EXPECT_EQ(joinPath("a", "b"), std::string("a") + platform::pathSeparator() + "b");
}

}  // namespace
