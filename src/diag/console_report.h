// Where the command-line modes' lines go: the standard streams, or, for a
// Windows program that has none and no console to borrow, one message box.
#pragma once

// Opens the output (platform::sys.openConsole) and makes it the sink of
// report and reportError: results go to standard output, errors to standard
// error as "error: <line>". Without an output, and from the first line the
// output fails to take on, the lines are kept instead.
void startConsoleReport();

// Ends the report: the sink is cleared, and lines kept for want of an output
// are shown in one message box when `show` ("Quorvane" with an information
// icon, or "Quorvane Error" with an error icon when `failed`).
void finishConsoleReport(bool failed, bool show);
