/*
 * Hands each line to whatever sink a mode installed, tagged as a result or an error, and drops it
 * when no sink is installed.
 */
#include "diag/report.h"

namespace quorvane {

ReportSink reportSink = nullptr;

void report(const std::string& line) {
    if (reportSink) reportSink(ReportKind::Result, line);
}

void reportError(const std::string& line) {
    if (reportSink) reportSink(ReportKind::Error, line);
}

bool reporting() { return reportSink != nullptr; }

}  // namespace quorvane
