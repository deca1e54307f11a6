// Where the command-line modes' lines go: the standard streams, or, for a
// Windows program that has none and no console to borrow, one message box.
#pragma once

namespace quorvane {

// Opens the output (platform::sys.openConsole) and makes it the sink of
// report and reportError: results go to standard output, errors to standard
// error as "error: <line>". Without an output, and from the first line the
// output fails to take on, the lines are kept instead.
void startConsoleReport();

// How the run that reported ended.
enum class ReportOutcome { Succeeded, Failed };

// What becomes of lines kept for want of an output when the report ends.
enum class KeptLines { ShowInBox, Drop };

// Ends the report: the sink is cleared, and lines kept for want of an output
// are shown in one message box with KeptLines::ShowInBox ("Quorvane" with an
// information icon, or "Quorvane Error" with an error icon when Failed).
void finishConsoleReport(ReportOutcome outcome, KeptLines keptLines);

}  // namespace quorvane
