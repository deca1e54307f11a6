// The templates the executable carries and the manifests written from them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "diag/log.h"
#include "install/manifest.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

using testing_support::FakeExecutablePath;
using testing_support::fs::path;
using testing_support::logMessages;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

using Lines = std::vector<std::string>;

const std::string kTemplateDir = QUORVANE_TEMPLATE_DIR;
const bool kRepositoryTemplates =
    testing_support::fs::equivalent(kTemplateDir, path(QUORVANE_SOURCE_DIR) / "resources" / "templates");

std::string templateFile(const std::string& flavour) {
    return readFile(path(kTemplateDir) / (flavour + ".json"));
}

std::string goldenFile(const std::string& flavour) {
    return readFile(path(QUORVANE_SOURCE_DIR) / "tests" / "unit" / "golden" / (flavour + ".json"));
}

// ---- The templates ----------------------------------------------------------

TEST(TextResource, HoldsEachTemplateByteForByte) {
    EXPECT_EQ(loadTextResource(101), templateFile("chrome"));
    EXPECT_EQ(loadTextResource(102), templateFile("firefox"));
    EXPECT_EQ(loadTextResource(103), templateFile("opera"));
    EXPECT_EQ(loadTextResource(104), "");
    EXPECT_EQ(loadTextResource(0), "");
}

Lines splitAtCrLf(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// `text` as a regular expression that matches exactly it.
std::string literal(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Whatever folder the templates come from, each keeps the form the browsers
// and the extraction rely on.
TEST(TextResource, TemplatesHaveTheRequiredForm) {
    const std::string id = "[a-p]{32}";
    const std::string address = "\"[a-z0-9._-]+@[a-z0-9.-]+\"";
    const std::string guid = "\"\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}\"";
    struct Form {
        std::uint16_t resource;
        std::string hostName;
        std::vector<std::string> listLines;  // regular expressions, from the list's key on
    };
    const std::string origins = "    \"allowed_origins\": \\[";
    const std::string origin = "                \"chrome-extension://" + id + "/\"";
    const std::vector<Form> forms = {
        {101, "com.quorvanehq.api",
         {origins, origin + ",", origin + ",", origin + ",", origin + ",", origin, "    \\]"}},
        {103, "com.quorvanehq.api.opera", {origins, origin + ",", origin, "    \\]"}},
        {102, "com.quorvanehq.api.firefox",
         {"    \"allowed_extensions\": \\[ " + address + ", " + address + ", " + address + ",",
          "    " + guid + ", " + guid + "\\]"}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE("resource " + std::to_string(form.resource));
        const std::string text = loadTextResource(form.resource);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find('\0'), std::string::npos);
        EXPECT_EQ(text.find('\t'), std::string::npos);
        EXPECT_EQ(text.find("EXE_PATH"), text.rfind("EXE_PATH")) << "the placeholder occurs once";
        const Lines lines = splitAtCrLf(text);
        std::vector<std::string> expected;
        for (const std::string& line : Lines{"{", "    \"name\": \"" + form.hostName + "\",",
                                             "    \"description\": \"Quorvane Native Messaging API Host\",",
                                             "    \"path\": \"EXE_PATH\",", "    \"type\": \"stdio\","})
            expected.push_back(literal(line));
        expected.insert(expected.end(), form.listLines.begin(), form.listLines.end());
        expected.push_back(literal("}"));
        ASSERT_EQ(lines.size(), expected.size()) << text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i])))
                << "line " << i + 1 << ": [" << lines[i] << "] against " << expected[i];
    }
    // Opera's origins are among Chrome's.
    const std::string chrome = loadTextResource(101);
    for (std::string line : splitAtCrLf(loadTextResource(103))) {
        if (line.find("chrome-extension://") == std::string::npos) continue;
        if (line.back() == ',') line.pop_back();
        EXPECT_NE(chrome.find(line), std::string::npos) << line;
    }
}

// ---- Extraction ---------------------------------------------------------------

std::string bareName(const char*, const char* name) { return name; }

class Extraction : public ::testing::Test {
protected:
    std::string manifestPath() const { return dir / kManifestFileName; }
    Lines log() const { return logMessages(readFile(dir / "native-quorvane.log")); }

    TempDir dir;
    FakeExecutablePath executable{dir / "quorvane-chrome-plugin.exe"};
};

// What the Windows build writes: the bare name, resolved beside the manifest.
class Golden : public Extraction,
               public ::testing::WithParamInterface<std::pair<BrowserFlavour, std::string>> {
protected:
    platform::ScopedCall<decltype(platform::sys.manifestExecutablePath)> windowsPath{
        platform::sys.manifestExecutablePath, bareName};
};

TEST_P(Golden, ManifestMatchesTheGoldenFileByteForByte) {
    if (!kRepositoryTemplates) GTEST_SKIP() << "templates from " << kTemplateDir;
    const auto [flavour, name] = GetParam();
    const std::string executableName = std::string("quorvane-") + name + "-plugin.exe";
    // A longer manifest from before goes whole.
    writeFile(manifestPath(), std::string(4096, 'x'));
    ASSERT_TRUE(extractManifest(flavour, executableName, dir.path().string()));
    const std::string written = readFile(manifestPath());
    EXPECT_EQ(written, goldenFile(name));
    EXPECT_EQ(log(), (Lines{"Extracting manifest...",
                            "Written " + std::to_string(written.size()) + " bytes", "Done"}));
}

INSTANTIATE_TEST_SUITE_P(
    Flavours, Golden,
    ::testing::Values(std::make_pair(BrowserFlavour::Firefox, std::string("firefox")),
                      std::make_pair(BrowserFlavour::Opera, std::string("opera")),
                      std::make_pair(BrowserFlavour::Chrome, std::string("chrome")),
                      std::make_pair(static_cast<BrowserFlavour>(0), std::string("chrome")),
                      std::make_pair(static_cast<BrowserFlavour>(2), std::string("chrome")),
                      std::make_pair(static_cast<BrowserFlavour>(-1), std::string("chrome"))),
    testing_support::PrintedCaseName());

// Linux browsers need an absolute "path"; the Windows build names the file.
TEST_F(Extraction, PathHoldsWhatThePlatformNamesTheExecutableBy) {
    const std::string folder = dir.path().string();
    ASSERT_TRUE(extractManifest(BrowserFlavour::Firefox, "quorvane-firefox-plugin.exe", folder));
    const std::string expected =
        platform::pathSeparator() == '\\'
            ? "quorvane-firefox-plugin.exe"
            : folder + "/quorvane-firefox-plugin.exe";
    EXPECT_NE(readFile(manifestPath()).find("\r\n    \"path\": \"" + expected + "\",\r\n"),
              std::string::npos)
        << readFile(manifestPath());
}

std::string latin1ToUtf8(const std::string& text) {
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::string fakePath;
std::string reportFakePath(const char*, const char*) { return fakePath; }

// The name reaches the file as UTF-8, and a character that would end the
// JSON string or start an escape is escaped; a Windows name never holds one,
// a Linux path may.
TEST_F(Extraction, NameIsWrittenAsUtf8InsideAValidJsonString) {
    platform::ScopedCall<decltype(platform::sys.ansiToUtf8)> ansi(platform::sys.ansiToUtf8,
                                                                 latin1ToUtf8);
    platform::ScopedCall<decltype(platform::sys.manifestExecutablePath)> named(
        platform::sys.manifestExecutablePath, reportFakePath);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quorvane-\xe9t\xe9.exe", "quorvane-\xc3\xa9t\xc3\xa9.exe"},
        {"/home/a\"b\\c/x.exe", "/home/a\\\"b\\\\c/x.exe"},
        {"/home/new\nline/x.exe", "/home/new\\u000aline/x.exe"},
    };
    for (const auto& [name, inFile] : cases) {
        fakePath = name;
        ASSERT_TRUE(extractManifest(BrowserFlavour::Chrome, "unused.exe", dir.path().string()));
        const std::string written = readFile(manifestPath());
        EXPECT_NE(written.find("    \"path\": \"" + inFile + "\",\r\n"), std::string::npos) << written;
        EXPECT_EQ(written.front(), '{') << "no byte-order mark";
        EXPECT_EQ(written.back(), '}');
    }
}

TEST_F(Extraction, AMissingFolderGivesFalseAndNoFile) {
    const std::string folder = dir / "missing";
    EXPECT_FALSE(extractManifest(BrowserFlavour::Opera, "quorvane-opera-plugin.exe", folder));
    EXPECT_FALSE(testing_support::fs::exists(folder));
    EXPECT_EQ(log(), (Lines{"Extracting manifest...", "Extracting failed"}));
}

constexpr long kShortWrite = 100;
long writeSomeThenFail(std::intptr_t file, const void* data, std::size_t size) {
    static bool wroteOnce = false;
    if (wroteOnce || size <= static_cast<std::size_t>(kShortWrite)) {
        wroteOnce = false;
        return -1;
    }
    wroteOnce = true;
    return platform::realCalls().writeChunk(file, data, kShortWrite);
}

// A disk that fills up part-way: the count tells, and the manifest from
// before stays whole.
TEST_F(Extraction, AShortWriteLogsItsCountAndKeepsTheOldManifest) {
    writeFile(manifestPath(), "old manifest");
    platform::ScopedCall<decltype(platform::sys.writeChunk)> full(platform::sys.writeChunk,
                                                                 writeSomeThenFail);
    EXPECT_FALSE(
        extractManifest(BrowserFlavour::Chrome, "quorvane-chrome-plugin.exe", dir.path().string()));
    EXPECT_EQ(readFile(manifestPath()), "old manifest");
    EXPECT_EQ(log(), (Lines{"Extracting manifest...",
                            "Written " + std::to_string(kShortWrite) + " bytes", "Done"}));
}

std::string fakeTemplate;
bool reportFakeTemplate(std::uint16_t, std::string* bytes) {
    *bytes = fakeTemplate;
    return !fakeTemplate.empty();
}

// An empty manifest would be registered as a host no browser can start.
TEST_F(Extraction, AMissingTemplateWritesNothingAndFails) {
    writeFile(manifestPath(), "old manifest");
    fakeTemplate.clear();
    platform::ScopedCall<decltype(platform::sys.findTextResource)> none(
        platform::sys.findTextResource, reportFakeTemplate);
    EXPECT_FALSE(
        extractManifest(BrowserFlavour::Chrome, "quorvane-chrome-plugin.exe", dir.path().string()));
    EXPECT_EQ(readFile(manifestPath()), "old manifest");
    EXPECT_EQ(log(), (Lines{"Extracting manifest...", "Extracting failed"}));
}

TEST_F(Extraction, TemplateEndsAtItsFirstNulAndEveryPlaceholderIsReplaced) {
    fakeTemplate = std::string("{\"a\": \"EXE_PATH\", \"b\": \"EXE_PATHEXE_PATH\"}\0EXE_PATH", 50);
    platform::ScopedCall<decltype(platform::sys.findTextResource)> fake(
        platform::sys.findTextResource, reportFakeTemplate);
    platform::ScopedCall<decltype(platform::sys.manifestExecutablePath)> windowsPath(
        platform::sys.manifestExecutablePath, bareName);
    EXPECT_TRUE(extractManifest(BrowserFlavour::Chrome, "x.exe", dir.path().string()));
    EXPECT_EQ(readFile(manifestPath()), "{\"a\": \"x.exe\", \"b\": \"x.exex.exe\"}");
}

std::vector<std::string> replacedPaths;
platform::WriteResult recordReplace(const char* path, const void*, std::size_t size,
                                    platform::FileMode) {
    replacedPaths.push_back(path);
    return platform::WriteResult{true, size};
}

// The manifest's path must fit 259 characters; one that does not is refused,
// never written to a shortened path.
TEST_F(Extraction, APathBeyondTheBuffersIsRefused) {
    platform::ScopedCall<decltype(platform::sys.replaceFile)> record(platform::sys.replaceFile,
                                                                     recordReplace);
    const std::size_t room = 259 - 1 - std::string(kManifestFileName).size();
    for (const std::size_t length : {room, room + 1}) {
        SCOPED_TRACE("folder of " + std::to_string(length) + " characters");
        replacedPaths.clear();
        forgetLogFilePath();
        testing_support::fs::remove(dir / "native-quorvane.log");
        const std::string folder = dir.path().string() + std::string(length - dir.path().string().size(), 'd');
        const bool fits = length == room;
        EXPECT_EQ(extractManifest(BrowserFlavour::Chrome, "quorvane-chrome-plugin.exe", folder),
                  fits);
        EXPECT_EQ(replacedPaths,
                  fits ? Lines{folder + platform::pathSeparator() + kManifestFileName} : Lines{});
        if (!fits) {
            EXPECT_EQ(log(), (Lines{"Extracting manifest...", "Extracting failed"}));
        }
    }
}

}  // namespace
