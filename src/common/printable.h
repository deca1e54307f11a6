// Text from files and the environment, made safe to print on a terminal.
#pragma once

#include <string>

namespace quorvane {

// `text` with every control character written as an escape, so that no byte
// of it can move the cursor, change colours or start a terminal command:
// C0 controls and DEL as "\xHH" (two lower-case hex digits), and the UTF-8
// form of a C1 control (U+0080 to U+009F, which some terminals obey as
// well) as "\u00HH". Every other byte, a backslash included, stays as it is.
inline std::string printableText(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xc2 && i + 1 < text.size() &&
                        (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
        } else if (c1) {
            out += "\\u00";
            const auto code = static_cast<unsigned char>(text[++i]);
            out += kHex[code >> 4];
            out += kHex[code & 15];
            continue;
        } else {
            out += static_cast<char>(byte);
            continue;
        }
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
    return out;
}

}  // namespace quorvane
