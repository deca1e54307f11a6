// Standard input on Windows, for platform_win32.cpp: the host's thread waits
// for input and for its window messages together, instead of peeking and
// sleeping in turn.
//
// A synchronous pipe cannot be waited on with window messages, so a thread of
// its own blocks in ReadFile on standard input and hands what arrives to the
// host's thread through a buffer. That thread does nothing else: frames are
// still read, logged and handled on the host's thread, in the order they
// arrived, and window messages are dispatched there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace standard_input {

// Bytes that have arrived and not been taken yet. The first call decides,
// once, whether standard input is a pipe (PeekNamedPipe works on it) and
// starts the reading thread when it is. False when standard input is no
// pipe, or once the input has ended and every byte of it has been taken. The
// input ends when its writer has gone (a broken pipe, the end of the file),
// or when a read fails otherwise or a wait fails (see failure); a read of 0
// bytes (an empty write or message) does not end it, and the bytes of a
// message longer than one read (ERROR_MORE_DATA) are all kept.
bool peek(std::uint32_t* available);

// Takes up to `size` bytes, waiting for them (without dispatching window
// messages) until they have all arrived or the input has ended; returns how
// many were taken.
std::size_t read(void* buffer, std::size_t size);

// Waits until input has arrived or ended, wakeHost has been called, or a
// window message is queued (including one already seen but left in the
// queue), then dispatches every queued message. Returns without waiting when
// input is already there or wakeHost was called since the last wait. When
// standard input has not been found to be a pipe, only dispatches what is
// queued. Before the process has loaded user32.dll (the library loads it)
// the thread has no message queue: then only input and wakeHost are waited
// for. A failed wait ends the input.
void idleTurn();

// Makes the idle turn return, now or at its next wait. Any thread.
void wakeHost();

// What ended the input, when it was not the writer going: "read failed with
// error N" or "wait failed with error N"; empty otherwise.
std::string failure();

// Tells the idle turn that a module has been loaded (the library, a system
// module): from then on it looks for user32.dll, which that module may bring
// in at any time, until it is there. Looking costs a search of the module
// list, and no module but the system's own is loaded before.
void moduleLoaded();

}  // namespace standard_input
}  // namespace platform
