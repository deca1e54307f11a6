// Helpers shared by the tests: temporary folders, files, and a host copied
// into a folder of its own.
#pragma once

#include <filesystem>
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
