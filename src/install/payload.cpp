/*
 * Decodes a base64 file carried in a frame's "data" member and writes it over a target path.
 * savePayloadToFile cuts the payload out of the frame, checks it with isWellFormedBase64 and sizes
 * it with decodedSize. It then decodes it with decodeBase64, and only after that releases a loaded
 * library and replaces the file. One 256-entry table built at compile time serves both the check
 * and the decoding.
 */
#include "install/payload.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "diag/log.h"
#include "library/native_library.h"
#include "platform/platform.h"

namespace {

constexpr char kDataKey[] = "\"data\":\"";
constexpr std::size_t kDataKeyLength = sizeof kDataKey - 1;
// Any value with either of the top two bits set marks a byte outside the alphabet; 0xFF has both
// set, while the alphabet's values 0 to 63 have neither.
constexpr unsigned char kOutside = 0xFF;

// The 6-bit value of each byte of the standard alphabet; kOutside for every
// other byte, '=' included.
constexpr std::array<unsigned char, 256> makeValues() {
    std::array<unsigned char, 256> values{};
    for (auto& value : values) value = kOutside;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
    return values;
}
constexpr std::array<unsigned char, 256> kValues = makeValues();

unsigned char valueOf(char byte) { return kValues[static_cast<unsigned char>(byte)]; }

}  // namespace

void decodeBase64(unsigned char* out, const char* payload, std::uint32_t length) {
    unsigned char s[4] = {0, 0, 0, 0};
    std::uint32_t at = 0;
    // Each step consumes four input bytes and writes three output bytes. s carries over between
    // groups, so an invalid byte or a short last group reuses the earlier value at that position.
    for (; at < length; at += 4, out += 3) {
        const std::uint32_t group = length - at < 4 ? length - at : 4;
        if (group == 4) {
            const unsigned char a = valueOf(payload[at]), b = valueOf(payload[at + 1]),
                                c = valueOf(payload[at + 2]), d = valueOf(payload[at + 3]);
            // Every value of the alphabet fits six bits; kOutside does not.
            if (((a | b | c | d) & 0xC0) == 0) {
                s[0] = a, s[1] = b, s[2] = c, s[3] = d;
            } else {
                for (std::uint32_t k = 0; k < 4; ++k)
                    if (const unsigned char v = valueOf(payload[at + k]); v != kOutside) s[k] = v;
            }
        } else {
            for (std::uint32_t k = 0; k < group; ++k)
                if (const unsigned char v = valueOf(payload[at + k]); v != kOutside) s[k] = v;
        }
        // Example: "TWFu" has values 19, 22, 5 and 46. (19<<2)|(22>>4) is 77,
        // ((22<<4)&0xFF)|(5>>2) is 97, and ((5<<6)&0xFF)|46 is 110, which spells "Man".
        out[0] = static_cast<unsigned char>((s[0] << 2) | (s[1] >> 4));
        out[1] = static_cast<unsigned char>((s[1] << 4) | (s[2] >> 2));
        out[2] = static_cast<unsigned char>((s[2] << 6) | s[3]);
    }
}

bool isWellFormedBase64(const char* payload, std::size_t length) {
    if (length % 4 == 1) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < length && payload[length - 1 - padding] == '=') ++padding;
    if (padding > 0 && length % 4 != 0) return false;
    unsigned char seen = 0;
    // OR-ing the values lets a single invalid byte set the top bits for the whole check. Trailing
    // padding is left out of this range.
    for (std::size_t i = 0; i < length - padding; ++i) seen |= valueOf(payload[i]);
    return (seen & 0xC0) == 0;
}

std::size_t decodedSize(const char* payload, std::size_t length) {
    // Example: "TWE=" gives 3*4/4 = 3, less one for the final '=', so 2 bytes. Unpadded "TWE"
    // gives 3*3/4 = 2 as well.
    std::size_t size = 3 * length / 4;
    if (length >= 1 && payload[length - 1] == '=') --size;
    if (length >= 2 && payload[length - 2] == '=') --size;
    return size;
}

bool savePayloadToFile(HostContext& host, const char* path, const char* text, std::int32_t length) {
    writeLog(("Saving to file: " + std::string(path)).c_str());

    const char* key = std::strstr(text, kDataKey);
    if (!key) return false;
    const char* payload = key + kDataKeyLength;
    // The key must start within the first length bytes. strstr and strrchr still read up to the
    // text's NUL.
    if (payload - text >= length) return false;
    const char* closing = std::strrchr(payload, '"');
    // The payload runs to the last double quote in the whole remaining text, and must span at
    // least 4 bytes.
    if (!closing || closing - payload < 4) return false;
    const std::size_t n = static_cast<std::size_t>(closing - payload);
    // Refused before the library is released or any file is touched: a
    // malformed payload would otherwise be written as a corrupt file.
    if (!isWellFormedBase64(payload, n)) {
        writeLog("\n**** Error: The payload is not well-formed base64\n");
        return false;
    }

    const std::size_t size = decodedSize(payload, n);
    // The buffer holds three bytes for each started group of four, which is what decodeBase64
    // writes, plus four spare. Only size of these bytes is written to the file.
    std::unique_ptr<unsigned char[]> decoded(new unsigned char[(n + 3) / 4 * 3 + 4]);
    decodeBase64(decoded.get(), payload, static_cast<std::uint32_t>(n));

    // The library is released only after the payload has passed the checks, so a refused frame
    // leaves a loaded library loaded.
    if (host.libraryReady) releaseNativeLibrary(host);

    const platform::WriteResult result =
        platform::sys.replaceFile(path, decoded.get(), size, platform::FileMode::Executable);
    if (!result.opened) {
        writeLog("\n**** Error: Failed to open file for saving\n");
        return false;
    }
    writeLogInt("Written %d bytes", static_cast<std::int32_t>(result.written));
    // A short write logs the count actually written and still returns false.
    return result.written == size;
}
