// How a control character (code below 0x20) is written inside a JSON string:
// as the six characters \u00XX. The browsers' and the extension's JSON
// readers refuse it raw there, and read the escape back as the same
// character.
#pragma once

#include <cstddef>
#include <cstring>

constexpr std::size_t kControlEscapeLength = 6;

inline bool isControlCharacter(unsigned code) { return code < 0x20; }

// Writes the escape of `code` (a control character) at `out`; returns the
// position after it.
inline char* writeControlEscape(unsigned code, char* out) {
    static const char kHex[] = "0123456789abcdef";
    std::memcpy(out, "\\u00", 4);
    out[4] = kHex[(code >> 4) & 15];
    out[5] = kHex[code & 15];
    return out + kControlEscapeLength;
}
