// The function through which the native library talks back to the host.
#pragma once

#include <cstddef>
#include <memory>

#include "common/host_context.h"
#include "library/quorvane_library.h"

namespace quorvane {

// How a pump request reaches the host: it processes one frame waiting on
// standard input. The host run installs it; until then a pump request reads
// nothing.
using FramePump = bool (*)(HostContext& host);
void installFramePump(FramePump pump);

// Called by the library. Does nothing for a null topic, and on the host's
// thread nothing while no library is ready (`currentHost` null). On the
// host's thread it first sends what the library's other threads have queued
// (sendLibraryEvents); then the topic "_internalPumpMessage" (compared
// exactly) processes at most one frame that is already waiting on standard
// input, never waiting for one and reading nothing once the run is ending or
// the input has ended, and any other topic is sent to the extension as
// {"topic":"<topic>", "data":"<payload>"}. On any other thread the message
// is queued for the host's thread (queueLibraryEvent), and a pump request is
// logged as an error and ignored.
// Never lets an exception reach the library: a call that fails (for lack of
// memory) is dropped and logged as an error.
void QUORVANE_CALLBACK hostCallback(const char* topic, const QuorvaneChar16* payload) noexcept;

// Sends the topic message for `topic` and `payload` (null counts as empty)
// to the extension, as the callback does. The host's thread only. Throws
// std::bad_alloc.
void relayTopicMessage(const char* topic, const QuorvaneChar16* payload);

// The topic message that the callback sends for `topic` and `payload` (null
// counts as empty), as one buffer: backslash and double quote escaped in
// both, and control characters written as \u00XX, so that the message is
// valid JSON; the payload's UTF-16 converted to UTF-8 with every unpaired
// surrogate turned into U+FFFD. `*length` receives its size; a NUL follows it. Throws
// std::bad_alloc.
std::unique_ptr<char[]> buildTopicMessage(const char* topic, const QuorvaneChar16* payload,
                                          std::size_t* length);

}  // namespace quorvane
