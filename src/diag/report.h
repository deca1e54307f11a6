// What the installing, removing and checking modes tell the user, besides
// their log: one line per result. Nobody listens unless a mode says so (a
// browser's start must never see such a line on its standard output).
#pragma once

#include <string>

namespace quorvane {

enum class ReportKind {
    Result,  // a line of the mode's results
    Error,   // a step that failed
};

// Where reported lines go; null: nowhere.
using ReportSink = void (*)(ReportKind kind, const std::string& line);
extern ReportSink reportSink;

// Whether anybody listens.
bool reporting();

// Hands `line` (without a line end) to the sink, if there is one.
void report(const std::string& line);
void reportError(const std::string& line);

}  // namespace quorvane
