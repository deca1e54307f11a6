#include "test_support.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "diag/log.h"
#include "platform/platform.h"

namespace testing_support {
namespace {

std::string fakePath;

std::string fakeModuleFileName() { return fakePath; }

}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        path_ = base / ("quorvane-test-" + std::to_string(random()) + "-" +
                        std::to_string(counter++));
        if (fs::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto& entry : fs::recursive_directory_iterator(path_, ignored))
        if (entry.is_directory(ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> logMessages(const std::string& logText) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < logText.size()) {
        std::size_t end = logText.find('\n', start);
        if (end == std::string::npos) end = logText.size();
        std::string line = logText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    // Entries begin with "dd-mm-yy HH:MM:SS.mmm  "; lines inside a message
    // that spans several lines are kept as they are.
    for (std::string& line : lines)
        if (line.size() >= 23 && line[2] == '-' && line[5] == '-' && line[17] == '.' &&
            line.compare(21, 2, "  ") == 0)
            line.erase(0, 23);
    return lines;
}

fs::path testExecutableFolder() {
    return fs::path(platform::realCalls().moduleFileName()).parent_path();
}

FakeExecutablePath::FakeExecutablePath(const std::string& path) {
    fakePath = path;
    platform::sys.moduleFileName = fakeModuleFileName;
    forgetLogFilePath();
}

FakeExecutablePath::~FakeExecutablePath() {
    platform::sys.moduleFileName = platform::realCalls().moduleFileName;
    forgetLogFilePath();
}

}  // namespace testing_support
