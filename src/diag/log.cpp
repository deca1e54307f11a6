#include "diag/log.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr std::uint64_t kSizeCap = 102400;
constexpr std::size_t kMessageCap = 500;

enum class PathState { Unsettled, Ready, Unusable };

PathState pathState = PathState::Unsettled;
std::string settledPath;
bool keepingOpen = false;
// The log's length after the last entry this process wrote, others' entries
// before it included; 0 when unknown.
std::uint64_t lengthAfterLastEntry = 0;
// The host has one thread, but a library may call back from one of its own,
// and that call is logged.
std::mutex logLock;

// A log larger than the cap is deleted, so that the next entry starts a new
// one. A log that another process keeps open cannot be deleted on Windows;
// emptied, it starts again all the same.
void removeIfOversized() {
    std::uint64_t size = 0;
    if (platform::sys.fileSize(settledPath.c_str(), &size) &&
        static_cast<std::uint32_t>(size) > kSizeCap &&
        !platform::sys.deleteFile(settledPath.c_str()))
        platform::sys.emptyFile(settledPath.c_str());
}

// `folder` (with its separator), then the file name. A folder too long for
// the 260-character path buffer disables the log rather than writing it
// somewhere else.
void settleLogFilePathIn(const std::string& folder) {
    if (folder.size() + sizeof kLogFileName > platform::kMaxPath) {
        pathState = PathState::Unusable;
        return;
    }
    settledPath = folder + kLogFileName;
    pathState = PathState::Ready;
    removeIfOversized();
}

// The executable's folder.
void settleLogFilePath() {
    const std::string executable = platform::sys.moduleFileName();
    const std::size_t separator = executable.rfind(platform::pathSeparator());
    settleLogFilePathIn(separator == std::string::npos ? std::string()
                                                        : executable.substr(0, separator + 1));
}

}  // namespace

void placeLogIn(const std::string& folder) {
    const std::lock_guard<std::mutex> hold(logLock);
    if (folder.empty()) {
        pathState = PathState::Unusable;
        settledPath.clear();
        return;
    }
    settleLogFilePathIn(folder + platform::pathSeparator());
}

void writeLog(const char* message) {
    const std::lock_guard<std::mutex> hold(logLock);
    if (pathState == PathState::Unsettled) settleLogFilePath();
    if (pathState != PathState::Ready) return;

    // The date and time change once a second; a busy host logs many entries
    // in each.
    static std::time_t stampTime = -1;
    static char stamp[200] = {};
    static std::size_t stampLength = 0;
    const std::time_t now = std::time(nullptr);
    if (now != stampTime) {
        std::tm local{};
        stamp[0] = '\0';
        if (platform::sys.localTime(now, &local))
            std::strftime(stamp, sizeof stamp - 1, "%d-%m-%y %H:%M:%S", &local);
        stampLength = std::strlen(stamp);
        stampTime = now;
    }

    const unsigned milliseconds = platform::sys.tickCount() % 1000;
    const char ticks[] = {'.', static_cast<char>('0' + milliseconds / 100),
                          static_cast<char>('0' + milliseconds / 10 % 10),
                          static_cast<char>('0' + milliseconds % 10), ' ', ' ', '\0'};

    // Only the first 501 bytes are looked at: a frame logged whole may be
    // many megabytes long.
    const std::size_t length = strnlen(message, kMessageCap + 1);
    const std::size_t kept = length > kMessageCap ? kMessageCap - 3 : length;
    char entry[sizeof stamp + sizeof ticks + kMessageCap + 1];
    char* at = entry;
    std::memcpy(at, stamp, stampLength);
    at += stampLength;
    std::memcpy(at, ticks, sizeof ticks - 1);
    at += sizeof ticks - 1;
    std::memcpy(at, message, kept);
    at += kept;
    if (kept < length) {
        std::memcpy(at, "...", 3);
        at += 3;
    }
    *at++ = '\n';
    const auto size = static_cast<std::size_t>(at - entry);

    // A host that runs for days, or an extension that sends frame after
    // frame, takes the log past the cap long after the check at the start:
    // the same rule applies then. The length is looked at again before the
    // deletion, in case another process has already started a new log. Our
    // own file kept open is closed first (Windows deletes no open file; on
    // Linux the next entry would go to the deleted one).
    if (lengthAfterLastEntry > kSizeCap) {
        if (keepingOpen) platform::sys.appendKeptText(nullptr, nullptr, 0, nullptr);
        removeIfOversized();
    }
    if (keepingOpen)
        platform::sys.appendKeptText(settledPath.c_str(), entry, size, &lengthAfterLastEntry);
    else
        platform::sys.appendText(settledPath.c_str(), entry, size, &lengthAfterLastEntry);
}

void keepLogOpen(bool keep) {
    const std::lock_guard<std::mutex> hold(logLock);
    if (keepingOpen && !keep) platform::sys.appendKeptText(nullptr, nullptr, 0, nullptr);
    keepingOpen = keep;
}

void writeLogInt(const char* format, std::int32_t value) {
    const std::size_t size = std::strlen(format) + 100;
    std::unique_ptr<char[]> text(new char[size]);
    std::snprintf(text.get(), size, format, static_cast<int>(value));
    writeLog(text.get());
}

void writeErrorLog(const std::string& text) { writeLog(("\n**** Error: " + text + "\n").c_str()); }

const std::string& logFilePath() { return settledPath; }

void forgetLogFilePath() {
    keepLogOpen(false);
    const std::lock_guard<std::mutex> hold(logLock);
    pathState = PathState::Unsettled;
    settledPath.clear();
    lengthAfterLastEntry = 0;
}

}  // namespace quorvane
