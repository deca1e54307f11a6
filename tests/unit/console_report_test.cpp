// Where the command-line modes' lines go: the standard streams, or one
// message box when a Windows program has neither streams nor a console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/console_report.h"
#include "diag/report.h"
#include "platform/platform.h"

using namespace quorvane;

namespace {

using Lines = std::vector<std::string>;
template <typename Fn>
using Scoped = platform::ScopedCall<Fn>;

// What the fake openConsole answers, which decides whether lines go to the console or to a box.
bool consoleThere;
bool openConsole() { return consoleThere; }
Lines written;
std::size_t writable;  // how many writes succeed
// Succeeds until written holds writable lines, then fails. Each line is tagged with the stream it
// was sent to.
bool writeConsole(platform::ConsoleStream stream, const char* text, std::size_t size) {
    if (written.size() == writable) return false;
    written.push_back((stream == platform::ConsoleStream::Output ? "out " : "err ") + std::string(text, size));
    return true;
}
Lines boxes;
// Records the caption, the style number and the text as one string, so each test can compare whole
// boxes.
int recordBox(const char* text, const char* caption, unsigned style) {
    boxes.push_back(std::string(caption) + " " + std::to_string(style) + ": " + text);
    return 1;
}

class ConsoleReport : public ::testing::Test {
protected:
    // The recorders are globals that outlive each test, so they are reset here. A limit of 100
    // lets every write in these tests succeed.
    ConsoleReport() {
        written.clear();
        writable = 100;
        boxes.clear();
    }
    // The three fakes replace the system calls for the fixture's lifetime.
    Scoped<decltype(platform::sys.openConsole)> s1{platform::sys.openConsole, openConsole};
    Scoped<decltype(platform::sys.writeConsole)> s2{platform::sys.writeConsole, writeConsole};
    Scoped<decltype(platform::sys.messageBox)> s3{platform::sys.messageBox, recordBox};
};

TEST_F(ConsoleReport, ResultsGoToStandardOutputAndErrorsToStandardError) {
    consoleThere = true;
    startConsoleReport();
    report("removed x");
    reportError("cannot remove y");
    finishConsoleReport(ReportOutcome::Failed, KeptLines::ShowInBox);
    // Reported after finishConsoleReport; the expectation below shows it reaches neither the
    // console nor a box.
    report("after the end");
    EXPECT_EQ(written, (Lines{"out removed x\n", "err error: cannot remove y\n"}));
    EXPECT_EQ(boxes, Lines{});
}

TEST_F(ConsoleReport, WithoutAConsoleTheLinesMakeOneMessageBox) {
    consoleThere = false;
    for (const bool failed : {false, true}) {
        boxes.clear();
        startConsoleReport();
        report("line 1");
        reportError("line 2");
        finishConsoleReport(failed ? ReportOutcome::Failed : ReportOutcome::Succeeded,
                            KeptLines::ShowInBox);
        // The caption and style change with the outcome. Lines are joined by \r\n, and error lines
        // keep their "error: " prefix.
        EXPECT_EQ(boxes, Lines{failed ? "Quorvane Error 16: line 1\r\nerror: line 2"
                                      : "Quorvane 64: line 1\r\nerror: line 2"});
    }
    EXPECT_EQ(written, Lines{});
}

TEST_F(ConsoleReport, AnOutputThatFailsLeavesTheRestToTheBox) {
    consoleThere = true;
    writable = 1;
    startConsoleReport();
    report("line 1");
    report("line 2");
    report("line 3");
    finishConsoleReport(ReportOutcome::Succeeded, KeptLines::ShowInBox);
    EXPECT_EQ(written, Lines{"out line 1\n"});
    EXPECT_EQ(boxes, Lines{"Quorvane 64: line 2\r\nline 3"});
}

// A process whose copy waits for it to end must not wait for a click.
TEST_F(ConsoleReport, ShowsNoBoxWhenAskedNotTo) {
    consoleThere = false;
    startConsoleReport();
    report("the removal continues elsewhere");
    // Drop discards the kept lines. The second report keeps no lines, so even a failure shows no
    // box.
    finishConsoleReport(ReportOutcome::Succeeded, KeptLines::Drop);
    startConsoleReport();
    finishConsoleReport(ReportOutcome::Failed, KeptLines::ShowInBox);
    EXPECT_EQ(boxes, Lines{}) << "no lines, no box";
}

}  // namespace
