// The native-messaging byte stream on standard input and output.
//
// A frame is a 32-bit signed length in native byte order followed by that
// many bytes. The host sends every logical message as one or more data
// envelopes {"data":"<escaped piece>"} followed by the terminator envelope
// {"data":""}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "channel/envelope_writer.h"
#include "common/incoming_frame.h"

namespace quorvane {

// Switches standard input and output to binary, unbuffered operation. Called
// once per host run, before anything is written.
void prepareStandardStreams();

// Reads the next frame. Returns nothing when the input ends within the
// frame, or for a length of 0 or less (whose 4 length bytes are consumed and
// nothing more). A body cut short by the end of input is dropped, never
// returned. Throws std::bad_alloc when the body cannot be allocated.
std::optional<IncomingFrame> readFrame();

// True once a read from standard input has delivered fewer bytes than it
// asked for. Never cleared.
bool inputAtEnd();

// Writes `message` (NUL-terminated) as data envelopes and the terminator.
// A piece ends at most kEnvelopePieceSize bytes after its start, earlier when
// its escaped envelope would exceed kMaxEnvelopeBody, and never inside a
// UTF-8 character. Once a write has failed, nothing more is written by this
// process; failures are not reported.
void sendToExtension(const char* message);
void sendToExtension(const char* message, std::size_t length);

// Tests only: forget the end-of-input and failed-output states.
void resetStreamStates();

}  // namespace quorvane
