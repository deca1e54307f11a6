// Helpers shared by the tests: temporary folders, files, and a host copied
// into a folder of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nm_client.h"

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

// The lines of a log, each without its time stamp (the first 24 characters:
// date, time, full stop, three digits, two spaces) and without its line end.
std::vector<std::string> logMessages(const std::string& logText);

// The folder of the running test executable.
fs::path testExecutableFolder();

// The sample native library "OLMEX.dll" of the build, or one of its broken
// variants ("init_fails", "null_message", "no_init_export", "no_release").
fs::path sampleLibrary(const std::string& variant = std::string());

// A library's topic message {"topic":"<topic>", "data":"<data>"}, split and
// unescaped (the library topic is the only message with backslash escapes
// of its own). Nothing for a message of another form.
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

// The exception flags of the x87 status word (invalid operation to
// precision, bits 0 to 5); zero when none is raised.
unsigned x87ExceptionFlags();

// Overrides platform::sys.moduleFileName so that the Parts believe the
// running executable is `path`; puts the real one back when it goes.
class FakeExecutablePath {
public:
    explicit FakeExecutablePath(const std::string& path);
    ~FakeExecutablePath();
    FakeExecutablePath(const FakeExecutablePath&) = delete;
    FakeExecutablePath& operator=(const FakeExecutablePath&) = delete;
};

}  // namespace testing_support
