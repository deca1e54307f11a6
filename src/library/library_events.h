// Messages that the library sends through the callback from threads of its
// own. Only the host's thread writes standard output, so such a message is
// copied at the call and waits in a queue until the host's thread sends it.
#pragma once

#include <cstddef>

#include "library/quorvane_library.h"

namespace quorvane {

// How much the queue holds before a library's thread that adds to it waits:
// whichever of the two limits it reaches first. A message larger than the
// byte limit is still taken when the queue is empty.
constexpr std::size_t kMaxQueuedEvents = 256;
constexpr std::size_t kMaxQueuedEventBytes = 4u << 20;

// Called on a thread other than the host's. While the queue is open, copies
// the topic message for `topic` and `payload` (null counts as empty) into it
// and wakes the host; while it is full, waits until the host's thread has
// taken what it holds, unless the library is being released (its threads may
// then be waited for by its release entry). While the queue is closed (no
// library ready) the call is dropped and logged. Never throws: a message that
// cannot be copied for lack of memory is dropped and logged.
void queueLibraryEvent(const char* topic, const QuorvaneChar16* payload) noexcept;

// On the host's thread: sends every message queued so far, in the order they
// were queued. What cannot be sent for lack of memory is dropped and logged.
void sendLibraryEvents() noexcept;

// The library has been made ready: calls from its threads are queued from now on.
void openLibraryEvents();

// The library's release entry is about to run: a full queue no longer makes
// its threads wait, so that the entry may wait for them.
void releasingLibraryEvents();

// The library has been released: calls from its threads are dropped and
// logged from now on. What was queued before stays for sendLibraryEvents.
void closeLibraryEvents();

// Tests only: how many threads wait for room in the queue right now.
int threadsWaitingForEventRoom();

// Tests only: empties and closes the queue, as at the start of a process.
void forgetLibraryEvents();

}  // namespace quorvane
