// The commands the host answers itself: "ping", "setAddonVersion",
// "updateDLL" and "updateNative", named by the member "JSONCommand" of the
// frame's outer object.
#pragma once

#include <cstdint>
#include <string>

#include "common/host_context.h"

namespace quorvane {

// The command name of a frame: the value of the first member of the frame's
// outer object whose name is written exactly "JSONCommand", as the text from
// its opening quote, which must follow the colon directly, to the next `"`
// (nothing in it unescaped). Empty when the frame is no JSON object, is not
// well-formed before that member, or has no such member, when a blank stands
// between the colon and the quote, when the name would start at or beyond
// `length`, or when it is 260 bytes or longer. The frame ends at the first
// NUL byte of `text`, which holds at least `length` bytes.
std::string extractCommandName(const char* text, std::int32_t length);

// The name, as the host spells it, of the host command the frame names
// ("ping", "setAddonVersion", "updateDLL" or "updateNative"); null when it
// names none of them.
const char* hostCommandName(const char* text, std::int32_t length);

// Answers the frame if it is a host command and returns true; returns false
// when it is not, and the frame is for the library. The update commands may
// set `terminateRequested`.
bool handleHostCommand(HostContext& host, const char* text, std::int32_t length);

// True when the frame names "updateDLL" or "updateNative", the commands that
// release the library before they write their file.
bool isUpdateCommand(const char* text, std::int32_t length);

// Sends {"topic":"status", "code":"<code>", "data":"<text>"}, the text
// inserted unescaped.
void sendStatus(std::int32_t code, const char* text);

}  // namespace quorvane
