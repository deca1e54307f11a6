/*
 * Lets tests run the host's code against memory and fake paths and read back what it produced.
 * MemoryStreams, FakeExecutablePath and FakeAppData each swap an entry of platform::sys for a
 * function here that reads file-level state, which the constructor sets and the destructor clears
 * or restores, so two of one kind alive at once would share it. The other functions handle
 * temporary folders and files, split logs into lines and messages, build and parse the host's
 * frames and topic messages, and name parameterized cases.
 */
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <iterator>
#include <random>

#include "channel/framing.h"
#include "diag/log.h"
#include "platform/platform.h"

namespace testing_support {
namespace {

// The moduleFileName replacement takes no arguments, so the path it reports is kept here.
std::string fakePath;

std::string fakeModuleFileName() { return fakePath; }

// Set by the MemoryStreams constructor and cleared by its destructor; the memory functions
// dereference it, so they may only run while one lives.
MemoryStreams* activeStreams = nullptr;

// The hook runs before the failure check, so it sees failed writes too; a failed write appends
// nothing and is not counted.
bool memoryWrite(const void* data, std::size_t size) {
    MemoryStreams& streams = *activeStreams;
    if (streams.beforeWrite) streams.beforeWrite();
    if (streams.failWrites) return false;
    streams.output.append(static_cast<const char*>(data), size);
    ++streams.writes;
    return true;
}

// Counted before the hook runs, so a throwing hook still counts. With 10 bytes of input, offset 8
// and a request of 4, n is 2 and the offset becomes 10; later reads return 0.
std::size_t memoryRead(void* buffer, std::size_t size) {
    MemoryStreams& streams = *activeStreams;
    ++streams.reads;
    if (streams.beforeRead) streams.beforeRead();
    const std::size_t n = std::min(size, streams.input.size() - streams.inputOffset);
    std::memcpy(buffer, streams.input.data() + streams.inputOffset, n);
    streams.inputOffset += n;
    return n;
}

// Counted even when failing; a failed peek leaves `available` untouched.
bool memoryPeek(std::uint32_t* available) {
    MemoryStreams& streams = *activeStreams;
    ++streams.peeks;
    if (streams.failPeeks) return false;
    *available = static_cast<std::uint32_t>(streams.input.size() - streams.inputOffset);
    return true;
}

}  // namespace

// The ScopedCall members install the memory functions; resetting the stream states keeps an end of
// input or failed write from an earlier test from carrying over.
MemoryStreams::MemoryStreams()
    : write_(platform::sys.writeOutput, memoryWrite),
      read_(platform::sys.readInput, memoryRead),
      peek_(platform::sys.peekInput, memoryPeek) {
    activeStreams = this;
    quorvane::resetStreamStates();
}

// Runs while the memory functions are still installed; the members restore the real calls after
// this body.
MemoryStreams::~MemoryStreams() {
    quorvane::resetStreamStates();
    activeStreams = nullptr;
}

std::string topicMessage(const std::string& escapedTopic, const std::string& escapedData) {
    return "{\"topic\":\"" + escapedTopic + "\", \"data\":\"" + escapedData + "\"}";
}

std::string updateFrame(const char* command, const std::string& bytes) {
    return std::string("{\"JSONCommand\":\"") + command + "\",\"data\":\"" + nmclient::base64(bytes) +
           "\"}";
}

// All bytes are fed at once; only the envelopes for which joiner.add returns a message add one, in
// order.
Messages messagesIn(const std::string& bytes) {
    nmclient::EnvelopeReader reader;
    reader.feed(bytes.data(), bytes.size());
    nmclient::MessageJoiner joiner;
    Messages messages;
    while (auto envelope = reader.next())
        if (auto message = joiner.add(*envelope)) messages.push_back(std::move(*message));
    return messages;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A random number plus a counter shared by all threads; create_directory returns false for an
// existing name, so the loop tries again.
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

// Owner permissions are added to every folder first, so remove_all can delete what a test made
// read-only; errors are ignored.
TempDir::~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto& entry : fs::recursive_directory_iterator(path_, ignored))
        if (entry.is_directory(ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted, so comparisons do not depend on the directory's listing order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name != "native-quorvane.log") names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A final line end adds no empty line, but inner blank lines stay: "a\r\n\nb\n" gives "a", "" and
// "b"; an empty text gives none.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> logMessages(const std::string& logText) {
    std::vector<std::string> lines = linesOf(logText);
    // Entries begin with "dd-mm-yy HH:MM:SS.mmm  "; lines inside a message
    // that spans several lines are kept as they are.
    for (std::string& line : lines)
        if (line.size() >= 23 && line[2] == '-' && line[5] == '-' && line[17] == '.' &&
            line.compare(21, 2, "  ") == 0)
            line.erase(0, 23);
    return lines;
}

fs::path sampleLibrary(const std::string& variant) {
    fs::path folder = testExecutableFolder() / QUORVANE_SAMPLE_LIBRARY_SUBDIR;
    if (!variant.empty()) folder /= variant;
    return folder / "OLMEX.dll";
}

namespace {

// Reads an escaped value up to its closing quote, starting at `at`.
std::optional<std::string> unescapeValue(const std::string& text, std::size_t& at) {
    std::string value;
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') return value;
        if (c == '\\') {
            if (at >= text.size()) return std::nullopt;
            if (text[at] == 'u' && at + 5 <= text.size()) {
                // \u00XX, which carries a control character.
                value += static_cast<char>(std::strtol(text.substr(at + 1, 4).c_str(), nullptr, 16));
                at += 5;
                continue;
            }
            value += text[at++];
        } else {
            value += c;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TopicMessage> parseTopicMessage(const std::string& message) {
    static const std::string kTopicHead = "{\"topic\":\"";
    static const std::string kDataHead = ", \"data\":\"";
    // Exact layout only: topic, then the data head, then the data and a closing brace with nothing
    // after, so a status message with its code member is rejected.
    if (message.compare(0, kTopicHead.size(), kTopicHead) != 0) return std::nullopt;
    std::size_t at = kTopicHead.size();
    TopicMessage parsed;
    auto topic = unescapeValue(message, at);
    if (!topic || message.compare(at, kDataHead.size(), kDataHead) != 0) return std::nullopt;
    at += kDataHead.size();
    auto data = unescapeValue(message, at);
    if (!data || message.substr(at) != "}") return std::nullopt;
    return TopicMessage{*topic, *data};
}

// Data is cut to 200 characters with "..." and its full length shown, keeping failure output
// short.
void PrintTo(const TopicMessage& message, std::ostream* out) {
    *out << "{topic: \"" << message.topic << "\", data: \"" << message.data.substr(0, 200)
         << (message.data.size() > 200 ? "...\"" : "\"") << " (" << message.data.size()
         << " bytes)}";
}

// A run of other characters becomes one '_' before the next letter or digit, and the loop stops at
// the first one that would pass 48. For index 3 and "Chrome, v1": "3_Chrome", then the gap, giving
// "3_Chrome_v1".
std::string caseName(std::size_t index, const std::string& printed) {
    constexpr std::size_t kMost = 48;
    std::string name = std::to_string(index);
    bool gap = true;
    for (const char c : printed) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            gap = true;
            continue;
        }
        if (name.size() + (gap ? 2 : 1) > kMost) break;
        if (gap) name += '_';
        name += c;
        gap = false;
    }
    return name;
}

unsigned x87ExceptionFlags() {
    std::uint16_t status = 0;
    // fnstsw stores the status word without checking for pending exceptions; the mask keeps bits 0
    // to 5.
    __asm__ __volatile__("fnstsw %0" : "=m"(status));
    return status & 0x3Fu;
}

// Asks the real call, so it finds the test folder even while FakeExecutablePath is in place.
fs::path testExecutableFolder() {
    return fs::path(platform::realCalls().moduleFileName()).parent_path();
}

FakeExecutablePath::FakeExecutablePath(const std::string& path) {
    fakePath = path;
    platform::sys.moduleFileName = fakeModuleFileName;
    quorvane::forgetLogFilePath();
}

// Sets the real call back, not whatever was installed before the fake.
FakeExecutablePath::~FakeExecutablePath() {
    platform::sys.moduleFileName = platform::realCalls().moduleFileName;
    quorvane::forgetLogFilePath();
}

namespace {
std::string fakeAppData;
std::string reportFakeAppData() { return fakeAppData; }
}  // namespace

// ScopedCall restores the previous call when the object goes; set changes what is reported without
// installing again.
FakeAppData::FakeAppData(const std::string& folder) : call_(platform::sys.appDataFolder, reportFakeAppData) {
    fakeAppData = folder;
}

void FakeAppData::set(const std::string& folder) { fakeAppData = folder; }

const std::string& FakeAppData::folder() const { return fakeAppData; }

// A deployment's fixed lines in order; only the folder and the byte count vary.
std::vector<std::string> deploymentLog(const std::string& folder, std::size_t manifestSize) {
    return {"Using folder for deployment: " + folder,
            "Created directory with result: 1",
            "Copying myself...",
            "Extracting manifest...",
            "Written " + std::to_string(manifestSize) + " bytes",
            "Done",
            "Deleting olmex.dll..."};
}

}  // namespace testing_support
