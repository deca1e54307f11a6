// The native-messaging host run: handshake, main loop, one frame at a time.
#pragma once

#include <cstdint>
#include <string>

#include "common/host_context.h"

namespace quorvane {

// What the log keeps of each frame the host reads: its text (cut as every
// entry is), or only "Frame: <length> bytes" and the command it names, for
// builds whose vendor keeps what extensions send out of the log.
enum class FrameLogging { Contents, LengthAndCommand };

// Contents unless the process entry chooses otherwise (the build's
// QUORVANE_LOG_FRAME_CONTENTS).
extern FrameLogging frameLogging;

// The log entry of one frame of `length` bytes, under `logging`.
std::string frameLogEntry(FrameLogging logging, const char* text, std::int32_t length);

// The whole host run: stream set-up, handshake, main loop, and the library's
// release, which also happens when an exception leaves. The thread is made
// ready for the library (COM apartment, DPI awareness) before the run first
// loads it, and its apartment left at the end.
void runHost();

// Sends the host version, then either {"topic":"getDLL"} when the library
// file is missing (or is a folder) or status 0 with the version.
void sendStartupHandshake();

// Installs processIncomingFrame as the library's frame pump, then processes
// frames while input waits and idles while none does, until the
// input ends or cannot be peeked, a frame fails, or the run is ended. An
// update command pumped during an idle turn's window messages runs as soon as
// the idle turn has returned.
void runMessageLoop(HostContext& host);

// Reads one frame, logs it, and hands it to the host commands or else to the
// library. False when the main loop must stop (an exception while handling
// the frame, such as a body too large to allocate). Re-entrant: the library
// may have it called from within its own message entry.
bool processIncomingFrame(HostContext& host);

}  // namespace quorvane
