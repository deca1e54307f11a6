// The library's UTF-16 text as the escaped UTF-8 of a JSON string value:
// backslash and double quote escaped with a backslash, control characters as
// \u00XX, every unpaired surrogate as U+FFFD (as the system's UTF-8
// conversion makes it). Escaping before or after the conversion gives the
// same bytes: those characters are ASCII, and no byte of a longer UTF-8
// sequence is.
#pragma once

#include <cstddef>

#include "library/quorvane_library.h"

namespace quorvane {

// Once: the topic message's own text. Twice: that text as the envelope that
// carries it writes it, which escapes every backslash and double quote of it
// once more (so a backslash of the library's text becomes four, a double
// quote \\\", a control character \\u00XX).
enum class Escaping { Once, Twice };

// The most bytes one unit becomes, escaped twice.
constexpr std::size_t kMaxEscapedUnitSize = 7;
// How far beyond its limit one call may read and convert, in units.
constexpr std::size_t kUnitsPastLimit = 8;

// Writes the text at `*text` (ending at its terminator), about `limit` units
// of it, to `out` and moves `*text` past what it took: all of them, or up to
// 8 more (eight go at a time, and a surrogate pair is never split); sets
// `*ended` when the terminator has been reached, which is found in the same
// pass, so that the text is read from memory once however long it is. Writes
// at most kMaxEscapedUnitSize bytes a unit (6 once), and returns the end.
// `*added` grows by how many of the bytes escaping twice added to those that
// escaping once writes. May read up to 14 bytes past the terminator, never
// beyond its page.
template <Escaping escaping>
char* writeEscapedUtf8(const QuorvaneChar16** text, std::size_t limit, char* out, bool* ended,
                       std::size_t* added);

// The last up to 3 bytes that the units from `begin` to `end` (which holds
// no terminator) become, escaped once, into `tail`; returns how many.
std::size_t lastEscapedBytes(const QuorvaneChar16* begin, const QuorvaneChar16* end, char* tail);

}  // namespace quorvane
