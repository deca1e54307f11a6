// Comparisons of ASCII text that ignore the case of letters, as the "C"
// locale does: only A to Z and a to z are folded, every other byte is
// compared as it is.
#pragma once

#include <cstddef>

namespace quorvane {

inline bool equalIgnoringAsciiCase(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace quorvane
