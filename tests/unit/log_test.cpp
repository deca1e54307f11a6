/*
 * Tests the diagnostic log, native-quorvane.log, written beside the executable. Each entry from
 * writeLog, writeErrorLog or writeLogInt is a date and time, a dot with the tick count's last
 * three digits, two spaces, the message and the platform line end, passed to appendText in one
 * call. The Log fixture puts the executable path in a temporary folder and fixes the tick count,
 * and recordAppend captures appends instead of writing them. Other tests cover cutting long
 * messages, line-end conversion, the 102400-byte cap after which the log is deleted or emptied and
 * starts anew, keeping the file open, the file's mode on POSIX, and where the log is placed.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "diag/log.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

using testing_support::FakeExecutablePath;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// Returned by fakeTicks; tests set it before writing an entry.
std::uint32_t fixedTicks = 0;
std::uint32_t fakeTicks() { return fixedTicks; }

struct Append {
    std::string path, text;
};
std::vector<Append> appends;
// Records each append's path and text and reports success with a length of 0; each test that
// installs it clears appends first.
bool recordAppend(const char* path, const char* text, std::size_t size, std::uint64_t* length) {
    appends.push_back({path, std::string(text, size)});
    if (length) *length = 0;
    return true;
}

#ifdef _WIN32
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif

class Log : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir exists before the executable path is placed
    // in it, and the tick count is fixed for the fixture's whole life.
    Log() : executable(dir / "quorvane-chrome-plugin.exe"), ticks(platform::sys.tickCount, fakeTicks) {}
    std::string logPath() const { return dir / "native-quorvane.log"; }
    std::string logText() const { return readFile(logPath()); }

    TempDir dir;
    FakeExecutablePath executable;
    platform::ScopedCall<decltype(platform::sys.tickCount)> ticks;
};

// "dd-mm-yy HH:MM:SS" then ".ttt  ": 23 characters before the message.
void expectStamp(const std::string& entry, const char* ticks) {
    // The date and time digits sit at positions 0-1, 3-4, 6-7, 9-10, 12-13 and 15-16, with
    // separators at 2, 5, 8, 11 and 14. At 17 come the dot, three tick digits and two spaces, up
    // to position 22.
    ASSERT_GE(entry.size(), 23u) << entry;
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(entry[i]))) << "position " << i << ": " << entry;
    EXPECT_EQ(entry.substr(2, 1) + entry.substr(5, 1) + entry.substr(8, 1), "-- ") << entry;
    EXPECT_EQ(entry.substr(11, 1) + entry.substr(14, 1), "::") << entry;
    EXPECT_EQ(entry.substr(17, 6), std::string(".") + ticks + "  ") << entry;
}

TEST_F(Log, EntryIsStampTickRemainderTwoSpacesMessageAndLineEnd) {
    fixedTicks = 1234567;
    writeLog("Started");
    const std::string text = logText();
    // 1234567 ticks give their last three digits, 567.
    expectStamp(text, "567");
    EXPECT_EQ(text.substr(23), "Started" + kLineEnd);
}

TEST_F(Log, TickRemainderHasLeadingZeros) {
    fixedTicks = 4007;
    writeLog("");
    const std::string text = logText();
    // 4007 gives 7, padded to 007.
    expectStamp(text, "007");
    EXPECT_EQ(text.substr(23), kLineEnd) << "an empty message leaves only the stamp";
}

TEST_F(Log, MessagesUpTo500CharactersAreWholeLongerOnesCutTo497AndDots) {
    const std::string exact(500, 'a');
    // 501 characters are cut to 497 and "...", making 500.
    const std::string longer = std::string(497, 'b') + "cccc";
    writeLog(exact.c_str());
    writeLog(longer.c_str());
    const std::string text = logText();
    // Offset of the second entry, just past the first line end.
    const std::size_t second = text.find(kLineEnd) + kLineEnd.size();
    EXPECT_EQ(text.substr(23, second - 23), exact + kLineEnd);
    EXPECT_EQ(text.substr(second + 23), std::string(497, 'b') + "..." + kLineEnd);
}

TEST_F(Log, FormatCharactersInAMessageAreWrittenLiterally) {
    // The message is not used as a format string.
    writeLog("100% %d %s %n");
    EXPECT_EQ(logText().substr(23), "100% %d %s %n" + kLineEnd);
}

TEST_F(Log, LineFeedsInsideAMessageUseThePlatformLineEnd) {
    writeLog("\n**** Error: updateDLL failed\n");
    // Each \n in the message becomes kLineEnd.
    EXPECT_EQ(logText().substr(23), kLineEnd + "**** Error: updateDLL failed" + kLineEnd + kLineEnd);
}

TEST_F(Log, AnErrorEntryStandsBetweenEmptyLines) {
    // The "**** Error: " prefix is added, with one line end before the message and two after it.
    writeErrorLog("Refused: 100% %d");
    EXPECT_EQ(logText().substr(23),
              kLineEnd + "**** Error: Refused: 100% %d" + kLineEnd + kLineEnd);
}

TEST_F(Log, WriteLogIntFormatsOneInteger) {
    writeLogInt("Written %d bytes", -42);
    writeLogInt("\n**** Error: Error during the execution the elevated process: %d\n", 5);
    const auto lines = testing_support::logMessages(logText());
    // The second message's leading and trailing \n make empty lines around it, so there are four
    // lines, with the error at index 2.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Written -42 bytes");
    EXPECT_EQ(lines[2], "**** Error: Error during the execution the elevated process: 5");
}

TEST_F(Log, EachEntryIsOneWrite) {
    platform::ScopedCall<decltype(platform::sys.appendText)> record(platform::sys.appendText,
                                                                   recordAppend);
    appends.clear();
    fixedTicks = 1;
    writeLog("\nfirst\n");
    writeLogInt("second %d", 2);
    ASSERT_EQ(appends.size(), 2u);
    EXPECT_EQ(appends[0].path, logPath());
    // substr(17) skips the date and time; the text handed to appendText uses plain \n on every
    // platform.
    EXPECT_EQ(appends[0].text.substr(17), ".001  \nfirst\n\n");
    EXPECT_EQ(appends[1].text.substr(17), ".001  second 2\n");
}

struct SizeCase {
    std::size_t size;
    bool deleted;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.size << " bytes, " << (c.deleted ? "deleted" : "kept");
}

class LogSizeCap : public Log, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LogSizeCap, AnOversizedLogIsDeletedAtTheFirstEntry) {
    const std::string old(GetParam().size, 'x');
    writeFile(logPath(), old);
    writeLog("one");
    const std::string text = logText();
    if (GetParam().deleted) {
        // 102401 bytes exceeds 102400, so the old log is deleted; exactly 102400 is kept.
        EXPECT_EQ(text.substr(23), "one" + kLineEnd);
    } else {
        EXPECT_EQ(text.substr(0, old.size()), old);
        EXPECT_EQ(text.substr(old.size() + 23), "one" + kLineEnd);
    }
    // A log kept at its limit is past it after one more entry: the next
    // entry starts a new log. A new log only grows.
    writeLog("two");
    // In the deleted case "two" follows "one" in the new log; in the kept case the log passed the
    // limit with "one", so "two" starts a new log.
    if (GetParam().deleted)
        EXPECT_EQ(logText().substr(text.size() + 23), "two" + kLineEnd);
    else
        EXPECT_EQ(logText().substr(23), "two" + kLineEnd);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogSizeCap,
                         ::testing::Values(SizeCase{102400, false}, SizeCase{102401, true}),
                         testing_support::PrintedCaseName());

// While the log is kept open, each entry is still one write and in the file
// when the call returns; another process may remove the file at its start
// (delete it, or empty it where a file kept open cannot be deleted), and the
// next entries go to the file that then bears the name.
class KeptLog : public Log {
protected:
    // The file is kept open from before the first entry.
    KeptLog() { keepLogOpen(true); }
    // Before the folder goes: a file kept open holds it on Windows.
    ~KeptLog() override { keepLogOpen(false); }
};

TEST_F(KeptLog, EntriesAreInTheFileAtOnceAndFollowItWhenAnotherProcessRemovesIt) {
    writeLog("first");
    EXPECT_EQ(logText().substr(23), "first" + kLineEnd);
    // What another process's first entry does to an oversized log.
    if (!platform::sys.deleteFile(logPath().c_str())) platform::sys.emptyFile(logPath().c_str());
    writeLog("second");
    writeLog("third");
    const auto lines = testing_support::logMessages(logText());
    // Only the entries written after the removal remain.
    EXPECT_EQ(lines, (std::vector<std::string>{"second", "third"}));
}

// An entry that takes the log past its size has the next one start a new
// log, whether the file is opened for each entry or kept open: the log never
// holds more than the limit and one entry, and no entry is lost or cut.
enum class Opening { EachEntry, KeptOpen };

void PrintTo(Opening opening, std::ostream* out) {
    *out << (opening == Opening::KeptOpen ? "kept open" : "opened for each entry");
}

class RunningLogCap : public Log, public ::testing::WithParamInterface<Opening> {
protected:
    // GetParam is usable here because gtest sets the parameter before building the fixture.
    RunningLogCap() { keepLogOpen(GetParam() == Opening::KeptOpen); }
    ~RunningLogCap() override { keepLogOpen(false); }
};

TEST_P(RunningLogCap, AnEntryPastTheLimitHasTheNextOneStartANewLog) {
    const std::string filler(400, 'f');
    std::uint64_t largest = 0;
    int restarts = 0;
    std::uint64_t previous = 0;
    // Each entry is about 430 bytes: 23 for the stamp, the number and a space, 400 fillers and a
    // line end. About 239 entries fill 102400 bytes, so 600 entries restart the log twice.
    for (int n = 0; n < 600; ++n) {
        writeLog((std::to_string(n) + " " + filler).c_str());
        const std::string text = logText();
        largest = std::max<std::uint64_t>(largest, text.size());
        // A log that shrank has been restarted, and its only entry must be the one just written.
        if (text.size() < previous) {
            ++restarts;
            EXPECT_EQ(testing_support::logMessages(text),
                      std::vector<std::string>{std::to_string(n) + " " + filler})
                << "a new log begins with the entry that found the old one too large";
        }
        previous = text.size();
    }
    EXPECT_EQ(restarts, 2) << "600 entries of about 430 bytes fill 100 KiB twice";
    // The log may exceed the limit only by the last entry.
    EXPECT_LE(largest, 102400u + 430u + kLineEnd.size()) << "one entry past the limit at most";
}

INSTANTIATE_TEST_SUITE_P(Openings, RunningLogCap,
                         ::testing::Values(Opening::EachEntry, Opening::KeptOpen),
                         testing_support::PrintedCaseName());

#ifndef _WIN32
// The log holds what extensions send: a new log is its owner's alone, and one
// that an older host made readable by others is narrowed at the next entry.
TEST_P(RunningLogCap, OnLinuxTheLogIsItsOwnersAlone) {
    const auto mode = [&] {
        struct stat info {};
        // Gives the permission bits, or 0 when stat fails.
        return stat(logPath().c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    writeLog("new");
    EXPECT_EQ(mode(), 0600u);
    // Closing and forgetting the path makes the next entry find the file again by name, after it
    // has been made readable by group and others.
    keepLogOpen(false);
    forgetLogFilePath();
    ASSERT_EQ(chmod(logPath().c_str(), 0664), 0);
    keepLogOpen(GetParam() == Opening::KeptOpen);
    writeLog("older");
    // That entry narrows the mode back to 0600.
    EXPECT_EQ(mode(), 0600u);
}
#endif

TEST_F(Log, AnOversizedLogThatCannotBeDeletedIsEmptied) {
    // deleteFile always refuses here, so the oversized log must be emptied instead.
    platform::ScopedCall<decltype(platform::sys.deleteFile)> refuse(platform::sys.deleteFile,
                                                                   [](const char*) { return false; });
    writeFile(logPath(), std::string(102401, 'x'));
    writeLog("one");
    EXPECT_EQ(logText().substr(23), "one" + kLineEnd);
}

TEST(LogPlacement, AFolderThatCannotHoldTheLogLeavesLoggingWithoutEffect) {
    TempDir dir;
    FakeExecutablePath executable((dir.path() / "missing-folder" / "host.exe").string());
    writeLog("nowhere");
    writeLogInt("nowhere %d", 1);
    // Logging does not create the missing folder.
    EXPECT_FALSE(testing_support::fs::exists(dir / "missing-folder"));
}

TEST(LogPlacement, AnExecutableFolderTooLongForThePathBufferDisablesTheLog) {
    platform::ScopedCall<decltype(platform::sys.appendText)> record(platform::sys.appendText,
                                                                   recordAppend);
    appends.clear();
    // The separator plus 238 characters makes a 239-character folder; adding a separator and the
    // 19-character "native-quorvane.log" gives 259.
    const std::string folder = std::string(1, platform::pathSeparator()) + std::string(238, 'f');
    {
        FakeExecutablePath fits(folder + platform::pathSeparator() + "host.exe");
        writeLog("fits");
    }
    ASSERT_EQ(appends.size(), 1u);
    EXPECT_EQ(appends[0].path.size(), 259u);
    {
        FakeExecutablePath tooLong(folder + "g" + platform::pathSeparator() + "host.exe");
        writeLog("too long");
    }
    // One more character makes the path 260 characters, and no append is made.
    EXPECT_EQ(appends.size(), 1u) << "a 260-character log path is refused, not cut";
}

TEST(LogPlacement, AnExecutablePathWithoutSeparatorLogsInTheCurrentFolder) {
    platform::ScopedCall<decltype(platform::sys.appendText)> record(platform::sys.appendText,
                                                                   recordAppend);
    appends.clear();
    FakeExecutablePath executable("host.exe");
    writeLog("here");
    ASSERT_EQ(appends.size(), 1u);
    // With no separator in the executable path, the log path is the bare file name.
    EXPECT_EQ(appends[0].path, "native-quorvane.log");
}

}  // namespace
