// The diagnostic log "native-quorvane.log" beside the executable.
//
// Each call appends one time-stamped entry with a single write, so that
// entries of several processes never interleave; the file is closed again
// after each entry unless the log is kept open (keepLogOpen). Logging
// never fails towards its caller: an entry that cannot be written is dropped.
// Calls from several threads are taken one at a time.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// The log's file name, in the executable's folder.
constexpr char kLogFileName[] = "native-quorvane.log";

// Appends "dd-mm-yy HH:MM:SS.mmm  <message>\n". Messages longer than 500
// characters are cut to their first 497 and "...". The message is written as
// it stands, never used as a format. A log larger than 102400 bytes is
// deleted before the entry is written: at the first call of a process, and
// at any later call once an entry has taken the log past that size. On
// Linux a new log is readable by its owner alone.
void writeLog(const char* message);

// While `keep` is true, the log file stays open from one entry to the next
// (a host run logs every frame it reads); each entry is still one write and
// in the file when the call returns. An oversized log that another process
// keeps open is emptied instead of deleted at the first entry.
void keepLogOpen(bool keep);

// Logs `text` as an error entry: "\n**** Error: <text>\n".
void writeErrorLog(const std::string& text);

// Formats `value` with `format` (one %d conversion) and logs the result.
void writeLogInt(const char* format, std::int32_t value);

// Settles the log in `folder` (which exists) instead of the executable's
// folder, for the rest of the process; an empty `folder` turns the log off.
// Called before the first entry.
void placeLogIn(const std::string& folder);

// The log's full path as settled by the first call; empty before it, or when
// the executable's folder leaves no room for the name.
const std::string& logFilePath();

// Forgets the settled path, so that the next call settles it again, and
// closes a log kept open. For tests, which change the executable's path
// between cases.
void forgetLogFilePath();

}  // namespace quorvane
