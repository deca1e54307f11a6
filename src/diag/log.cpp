#include "diag/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/platform.h"

namespace {

constexpr char kLogFileName[] = "native-quorvane.log";
constexpr std::uint64_t kSizeCap = 102400;
constexpr std::size_t kMessageCap = 500;

enum class PathState { Unsettled, Ready, Unusable };

PathState pathState = PathState::Unsettled;
std::string settledPath;

// The executable's folder with its separator, then the file name. A folder
// too long for the 260-character path buffer disables the log rather than
// writing it somewhere else.
void settleLogFilePath() {
    const std::string executable = platform::sys.moduleFileName();
    const std::size_t separator = executable.rfind(platform::pathSeparator());
    const std::string folder =
        separator == std::string::npos ? std::string() : executable.substr(0, separator + 1);
    if (folder.size() + sizeof kLogFileName > platform::kMaxPath) {
        pathState = PathState::Unusable;
        return;
    }
    settledPath = folder + kLogFileName;
    pathState = PathState::Ready;

    std::uint64_t size = 0;
    if (platform::sys.fileSize(settledPath.c_str(), &size) &&
        static_cast<std::uint32_t>(size) > kSizeCap)
        platform::sys.deleteFile(settledPath.c_str());
}

}  // namespace

void writeLog(const char* message) {
    if (pathState == PathState::Unsettled) settleLogFilePath();
    if (pathState != PathState::Ready) return;

    char stamp[200] = {};
    std::tm local{};
    if (platform::sys.localTime(std::time(nullptr), &local))
        std::strftime(stamp, sizeof stamp - 1, "%d-%m-%y %H:%M:%S", &local);

    char ticks[16];
    std::snprintf(ticks, sizeof ticks, ".%03u  ",
                  static_cast<unsigned>(platform::sys.tickCount() % 1000));

    // Only the first 501 bytes are looked at: a frame logged whole may be
    // many megabytes long.
    const std::size_t length = strnlen(message, kMessageCap + 1);
    std::string entry;
    entry.reserve(sizeof stamp + kMessageCap + 8);
    entry += stamp;
    entry += ticks;
    if (length > kMessageCap) {
        entry.append(message, kMessageCap - 3);
        entry += "...";
    } else {
        entry.append(message, length);
    }
    entry += '\n';
    platform::sys.appendText(settledPath.c_str(), entry.data(), entry.size());
}

void writeLogInt(const char* format, std::int32_t value) {
    const std::size_t size = std::strlen(format) + 100;
    std::unique_ptr<char[]> text(new char[size]);
    std::snprintf(text.get(), size, format, static_cast<int>(value));
    writeLog(text.get());
}

const std::string& logFilePath() { return settledPath; }

void forgetLogFilePath() {
    pathState = PathState::Unsettled;
    settledPath.clear();
}
