// Finding a member of a frame's outer JSON object without building the
// object: the frame is scanned once, strings with their escapes, so that
// text inside a string value never passes for a member name.
#pragma once

#include <cstddef>

namespace quorvane {

// The position just after the closing quote of the first member name of the
// frame's outer object that is written exactly `"<name>"` (no escapes in it),
// or null when there is none. The frame is read from its start up to that
// name, and must be well-formed JSON that far: its first non-blank byte is
// '{', and nothing before the name breaks the JSON grammar (bytes from 0x80
// up are taken as they are, not checked as UTF-8); what follows the name is
// not read. Names of nested objects are never members of the outer one, and
// text inside a string never passes for a name.
//
// `text` is a C string: the scan ends at its first NUL byte, so a frame with
// an embedded NUL before the name has no such member. `size` is how many
// bytes from `text` may be read in one go (the frame's length); the scan
// never reads past the first NUL byte otherwise.
const char* findOuterMember(const char* text, std::size_t size, const char* name);

}  // namespace quorvane
