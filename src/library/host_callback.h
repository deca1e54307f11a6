// The function through which the native library talks back to the host.
#pragma once

#include <cstddef>
#include <memory>

#include "library/quorvane_library.h"

// Called by the library on the host's thread; a call from any other thread
// is logged as an error and otherwise ignored. Does nothing while no library
// is ready (`currentHost` null) and for a null topic. The topic
// "_internalPumpMessage" (compared exactly) processes at most one frame that
// is already waiting on standard input, never waiting for one and reading
// nothing once the run is ending or the input has ended. Any other topic is
// sent to the extension as {"topic":"<topic>", "data":"<payload>"}.
// Never lets an exception reach the library: a call that fails (for lack of
// memory) is dropped and logged as an error.
void QUORVANE_CALLBACK hostCallback(const char* topic, const QuorvaneChar16* payload) noexcept;

// The topic message that the callback sends for `topic` and `payload` (null
// counts as empty), as one buffer: backslash and double quote escaped in
// both, and control characters written as \u00XX, so that the message is
// valid JSON; the payload's UTF-16 converted to UTF-8 with every unpaired
// surrogate turned into U+FFFD. `*length` receives its size; a NUL follows it. Throws
// std::bad_alloc.
std::unique_ptr<char[]> buildTopicMessage(const char* topic, const QuorvaneChar16* payload,
                                          std::size_t* length);
