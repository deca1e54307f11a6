/*
 * Routes the command-line modes' report lines to the console while an output exists and collects
 * them otherwise. startConsoleReport installs writeLine as the sink, and finishConsoleReport
 * removes it and shows whatever was collected in a single message box.
 */
#include "diag/console_report.h"

#include <string>
#include <vector>

#include "diag/report.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kErrorPrefix[] = "error: ";
constexpr char kCaption[] = "Quorvane";
constexpr char kErrorCaption[] = "Quorvane Error";

bool haveOutput = false;
std::vector<std::string> kept;

void writeLine(ReportKind kind, const std::string& line) {
    const std::string text = (kind == ReportKind::Error ? kErrorPrefix : "") + line;
    if (!haveOutput) {
        kept.push_back(text);
        return;
    }
    const std::string withEnd = text + "\n";
    // An output that fails (a console handle the system will not write
    // through, say) leaves the message box.
    if (!platform::sys.writeConsole(
            kind == ReportKind::Error ? platform::ConsoleStream::Error : platform::ConsoleStream::Output,
            withEnd.data(), withEnd.size())) {
        // From here on every later line is kept too, so the box shows this line and all that
        // follow it.
        haveOutput = false;
        kept.push_back(text);
    }
}

}  // namespace

void startConsoleReport() {
    haveOutput = platform::sys.openConsole();
    // Lines kept by an earlier report are discarded, so the box shows only this run's lines.
    kept.clear();
    reportSink = writeLine;
}

void finishConsoleReport(ReportOutcome outcome, KeptLines keptLines) {
    // The sink is removed first, so a line reported while the box is up is dropped rather than
    // kept.
    reportSink = nullptr;
    if (keptLines != KeptLines::ShowInBox || kept.empty()) return;
    const bool failed = outcome == ReportOutcome::Failed;
    std::string text;
    // Lines are joined with CR LF between them but not after the last: the kept lines "a" and
    // "error: b" give "a\r\nerror: b".
    for (const std::string& line : kept) text += (text.empty() ? "" : "\r\n") + line;
    kept.clear();
    platform::sys.messageBox(text.c_str(), failed ? kErrorCaption : kCaption,
                             failed ? platform::kMessageBoxIconError
                                    : platform::kMessageBoxIconInformation);
}

}  // namespace quorvane
