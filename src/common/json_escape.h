// How a byte is written inside a JSON string: a backslash or a double quote
// gets a backslash before it; a control character (code below 0x20) becomes
// the six characters \u00XX, with lower-case hex digits, because the
// browsers' and the extension's JSON readers refuse it raw there and read the
// escape back as the same character; every other byte stays as it is.
#pragma once

#include <cstddef>
#include <cstring>

namespace quorvane {

constexpr std::size_t kControlEscapeLength = 6;

inline bool isControlCharacter(unsigned code) { return code < 0x20; }

// Whether `code` (a byte, or an ASCII character) is written with a backslash
// before it: a backslash or a double quote.
inline bool takesBackslash(unsigned code) { return code == '\\' || code == '"'; }

// Writes the escape of `code` (a control character) at `out`; returns the
// position after it.
inline char* writeControlEscape(unsigned code, char* out) {
    static const char kHex[] = "0123456789abcdef";
    std::memcpy(out, "\\u00", 4);
    out[4] = kHex[(code >> 4) & 15];
    out[5] = kHex[code & 15];
    return out + kControlEscapeLength;
}

// How many bytes `byte` becomes inside a JSON string: 1, 2 or 6.
inline std::size_t jsonEscapedSize(unsigned char byte) {
    return takesBackslash(byte) ? 2 : isControlCharacter(byte) ? kControlEscapeLength : 1;
}

// Writes `byte` as it stands inside a JSON string at `out`, which has room
// for jsonEscapedSize(byte) bytes; returns the position after it.
inline char* writeJsonEscaped(unsigned char byte, char* out) {
    if (isControlCharacter(byte)) return writeControlEscape(byte, out);
    if (takesBackslash(byte)) *out++ = '\\';
    *out++ = static_cast<char>(byte);
    return out;
}

}  // namespace quorvane
