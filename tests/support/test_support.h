// Helpers shared by the tests: temporary folders, files, and a host copied
// into a folder of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/browser_flavour.h"
#include "nm_client.h"
#include "platform/platform.h"

namespace quorvane {
// A flavour prints as its browser code, in case names and failures alike.
inline void PrintTo(BrowserFlavour flavour, std::ostream* out) { *out << browserCode(flavour); }
}  // namespace quorvane

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::string& bytes);

// The names in `folder`, sorted, the host's log left out.
std::vector<std::string> namesIn(const fs::path& folder);

// The lines of `text`, each without its line end (LF or CR LF).
std::vector<std::string> linesOf(const std::string& text);

// The lines of a log, each without its time stamp (the first 24 characters:
// date, time, full stop, three digits, two spaces) and without its line end.
std::vector<std::string> logMessages(const std::string& logText);

// The folder of the running test executable.
fs::path testExecutableFolder();

// The sample native library "OLMEX.dll" of the build, or one of its
// variants ("init_fails", "null_message", "no_init_export", "no_release",
// "newer": a newer version, "unversioned": without a file version).
fs::path sampleLibrary(const std::string& variant = std::string());

// The log of a deployment into `folder`, from the folder to the old
// library's removal, with a manifest of `manifestSize` bytes; the
// registration's lines follow it.
std::vector<std::string> deploymentLog(const std::string& folder, std::size_t manifestSize);

// ---- What the host sends and answers ----------------------------------------

using Messages = std::vector<std::string>;

// The Chrome host's file name, as the tests install it.
inline const std::string kHostName = "quorvane-chrome-plugin.exe";
inline const std::string kVersion = QUORVANE_VERSION_TEXT;
// The handshake's first message, and the status of a handshake that found
// the library or of an update that succeeded.
inline const std::string kVersionMessage =
    std::string("{\"topic\":\"hostVersion\", \"data\":\"") + QUORVANE_VERSION_TEXT + "\"}";
inline const std::string kStatusWithVersion =
    std::string("{\"topic\":\"status\", \"code\":\"0\", \"data\":\"") + QUORVANE_VERSION_TEXT + "\"}";
// The handshake's second message when the library file is missing.
inline const std::string kLibraryRequest = "{\"topic\":\"getDLL\"}";
inline const std::string kPing = R"({"JSONCommand":"ping"})";
inline const std::string kPong = "{\"topic\":\"pong\"}";

// A library's topic message, with topic and data already escaped.
std::string topicMessage(const std::string& escapedTopic, const std::string& escapedData);

// The frame body of update command `command` ("updateDLL", "updateNative")
// carrying `bytes`.
std::string updateFrame(const char* command, const std::string& bytes);

// The logical messages of the envelopes in `bytes`, in order.
Messages messagesIn(const std::string& bytes);

bool contains(const std::vector<std::string>& lines, const std::string& line);

// A library's topic message {"topic":"<topic>", "data":"<data>"}, split and
// unescaped (\\, \" and \u00XX; the library topic is the only message with
// backslash escapes of its own). Nothing for a message of another form.
struct TopicMessage {
    std::string topic;
    std::string data;
    bool operator==(const TopicMessage& other) const {
        return topic == other.topic && data == other.data;
    }
};
std::optional<TopicMessage> parseTopicMessage(const std::string& message);
// Test output for a TopicMessage.
void PrintTo(const TopicMessage& message, std::ostream* out);

// ---- Names of parameterized cases ------------------------------------------

// `printed` cut to a test name: every run of characters other than ASCII
// letters and digits as one '_', at most 48 characters, after the case's
// index (which keeps names unique).
std::string caseName(std::size_t index, const std::string& printed);

// Names each case of a parameterized test by what its parameter's printer
// (PrintTo) shows: the same in every run, unlike the bytes of the value,
// and telling which case a result is about.
struct PrintedCaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
        return caseName(info.index, ::testing::PrintToString(info.param));
    }
};

// The exception flags of the x87 status word (invalid operation to
// precision, bits 0 to 5); zero when none is raised.
unsigned x87ExceptionFlags();

// Standard input and output replaced by memory while the object lives (one
// at a time): reads take `input` from `inputOffset` on, and a peek counts
// what is left of it; every write is appended to `output`. The stream states
// (end of input, failed output) start and end reset.
class MemoryStreams {
public:
    MemoryStreams();
    ~MemoryStreams();
    MemoryStreams(const MemoryStreams&) = delete;
    MemoryStreams& operator=(const MemoryStreams&) = delete;

    std::string input;
    std::size_t inputOffset = 0;
    std::string output;

    std::size_t writes = 0;  // writes that succeeded
    int reads = 0;
    int peeks = 0;
    bool failWrites = false;  // each write fails, writing nothing
    bool failPeeks = false;
    // Run at the start of each write or read; they may throw.
    std::function<void()> beforeWrite;
    std::function<void()> beforeRead;

private:
    platform::ScopedCall<decltype(platform::sys.writeOutput)> write_;
    platform::ScopedCall<decltype(platform::sys.readInput)> read_;
    platform::ScopedCall<decltype(platform::sys.peekInput)> peek_;
};

// Overrides platform::sys.moduleFileName so that the host's code believes the
// running executable is `path`; puts the real one back when it goes.
class FakeExecutablePath {
public:
    explicit FakeExecutablePath(const std::string& path);
    ~FakeExecutablePath();
    FakeExecutablePath(const FakeExecutablePath&) = delete;
    FakeExecutablePath& operator=(const FakeExecutablePath&) = delete;
};

// Overrides platform::sys.appDataFolder so that the host's code finds the
// user's application-data folder at `folder` (empty: unknown); puts the
// previous one back when it goes. One at a time.
class FakeAppData {
public:
    explicit FakeAppData(const std::string& folder = std::string());
    FakeAppData(const FakeAppData&) = delete;
    FakeAppData& operator=(const FakeAppData&) = delete;
    // Reports `folder` from now on.
    void set(const std::string& folder);
    const std::string& folder() const;

private:
    platform::ScopedCall<decltype(platform::sys.appDataFolder)> call_;
};

}  // namespace testing_support
