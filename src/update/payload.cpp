#include "update/payload.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "diag/log.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kDataKey[] = "\"data\":\"";
constexpr std::size_t kDataKeyLength = sizeof kDataKey - 1;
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

// A whole group of four alphabet bytes as one 24-bit value: the four tables
// hold each byte's value already shifted into place, and bit 31 for a byte
// outside the alphabet.
struct GroupTables {
    std::uint32_t shifted[4][256];
};
constexpr GroupTables makeGroupTables() {
    GroupTables tables{};
    for (int position = 0; position < 4; ++position)
        for (int byte = 0; byte < 256; ++byte)
            tables.shifted[position][byte] =
                kValues[byte] == kOutside ? 0x80000000u
                                          : std::uint32_t(kValues[byte]) << (18 - 6 * position);
    return tables;
}
constexpr GroupTables kGroups = makeGroupTables();

// Sixteen bytes at once: vector registers where the processor has them. The
// bytes are taken as signed: every alphabet byte is below 128, and a byte
// from 128 on is negative, below every range, so plain signed comparisons
// decide.
typedef signed char Bytes16 __attribute__((vector_size(16)));
typedef std::uint32_t Words4 __attribute__((vector_size(16)));

// For each of the 16 bytes at `at`: `inside` gets all bits set where it is
// in the alphabet.
__attribute__((always_inline)) inline void alphabetBytes(const char* at, Bytes16* inside) {
    Bytes16 b;
    std::memcpy(&b, at, 16);
    *inside = ((b > '@') & (b < '[')) | ((b > '`') & (b < '{')) | ((b > '/') & (b < ':')) |
              (b == '+') | (b == '/');
}

// The 6-bit values of the 16 alphabet bytes at `at`: added to each byte is
// what its range asks for, in 8-bit arithmetic that wraps.
__attribute__((always_inline)) inline void alphabetValues(const char* at, Bytes16* values) {
    Bytes16 b;
    std::memcpy(&b, at, 16);
    const Bytes16 afterPlus = b > '+';   // '/', digits, letters
    const Bytes16 afterSlash = b > '/';  // digits, letters
    const Bytes16 letters = b > '@';
    const Bytes16 lower = b > '`';
    *values = b + static_cast<signed char>(19) + (afterPlus & static_cast<signed char>(16 - 19)) +
              (afterSlash & static_cast<signed char>(4 - 16)) +
              (letters & static_cast<signed char>(-65 - 4)) + (lower & static_cast<signed char>(-6));
}

// Decodes `blocks` blocks of 16 alphabet bytes (no padding) into 12 bytes
// each; writes one byte past the last block's 12.
void decodeWholeBlocks(unsigned char* out, const char* payload, std::size_t blocks) {
    for (std::size_t i = 0; i < blocks; ++i, payload += 16, out += 12) {
        Bytes16 values;
        alphabetValues(payload, &values);
        Words4 lanes;
        std::memcpy(&lanes, &values, 16);
        // Each lane holds four 6-bit values, the first in its lowest byte.
        const Words4 joined = ((lanes & 0xFF) << 18) | (((lanes >> 8) & 0xFF) << 12) |
                              (((lanes >> 16) & 0xFF) << 6) | (lanes >> 24);
        std::uint32_t words[4];
        std::memcpy(words, &joined, 16);
        for (int lane = 0; lane < 4; ++lane) {
            const std::uint32_t bigEndian = __builtin_bswap32(words[lane] << 8);
            std::memcpy(out + 3 * lane, &bigEndian, 4);
        }
    }
}

}  // namespace

void decodeBase64(unsigned char* out, const char* payload, std::uint32_t length) {
    unsigned char s[4] = {0, 0, 0, 0};
    // A group of four alphabet bytes sets every position: its value stands for
    // them until a group with other bytes needs them one by one.
    std::uint32_t last = 0;
    bool lastWasWhole = false;
    for (std::uint32_t at = 0; at < length; at += 4, out += 3) {
        const std::uint32_t group = length - at < 4 ? length - at : 4;
        if (group == 4) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(payload + at);
            const std::uint32_t value = kGroups.shifted[0][bytes[0]] | kGroups.shifted[1][bytes[1]] |
                                        kGroups.shifted[2][bytes[2]] | kGroups.shifted[3][bytes[3]];
            if (!(value & 0x80000000u)) {
                out[0] = static_cast<unsigned char>(value >> 16);
                out[1] = static_cast<unsigned char>(value >> 8);
                out[2] = static_cast<unsigned char>(value);
                last = value;
                lastWasWhole = true;
                continue;
            }
        }
        if (lastWasWhole) {
            for (int k = 0; k < 4; ++k) s[k] = static_cast<unsigned char>((last >> (18 - 6 * k)) & 63);
            lastWasWhole = false;
        }
        for (std::uint32_t k = 0; k < group; ++k)
            if (const unsigned char v = valueOf(payload[at + k]); v != kOutside) s[k] = v;
        out[0] = static_cast<unsigned char>((s[0] << 2) | (s[1] >> 4));
        out[1] = static_cast<unsigned char>((s[1] << 4) | (s[2] >> 2));
        out[2] = static_cast<unsigned char>((s[2] << 6) | s[3]);
    }
}

namespace {

// The length of `payload` before its padding, or npos when its length and
// padding cannot be base64: one more than a multiple of four, or padding
// that does not complete a group of four.
std::size_t bodyLength(const char* payload, std::size_t length) {
    if (length % 4 == 1) return std::string::npos;
    std::size_t padding = 0;
    while (padding < 2 && padding < length && payload[length - 1 - padding] == '=') ++padding;
    if (padding > 0 && length % 4 != 0) return std::string::npos;
    return length - padding;
}

// Where a payload starting at `payload` ends, and how much of it is alphabet:
// the frame's last double quote before its first NUL (as strrchr finds it; null
// when there is none), and the offset of the first byte that is not in the
// alphabet (that NUL at the latest). One pass over the frame, however long.
struct PayloadScan {
    const char* closing = nullptr;
    std::size_t firstOutside = std::string::npos;
};

PayloadScan scanPayload(const char* payload, const char* frameEnd) {
    PayloadScan scan;
    const char* at = payload;
    // A kibibyte at a time while every byte is in the alphabet; the first
    // kibibyte that is not is looked at byte by byte.
    constexpr std::size_t kStretch = 1024;
    for (; static_cast<std::size_t>(frameEnd - at) >= kStretch; at += kStretch) {
        Bytes16 all = ~Bytes16{};
        for (std::size_t i = 0; i < kStretch; i += 16) {
            Bytes16 inside;
            alphabetBytes(at + i, &inside);
            all &= inside;
        }
        std::uint64_t halves[2];
        std::memcpy(halves, &all, 16);
        if ((halves[0] & halves[1]) != ~0ull) break;
    }
    for (; at < frameEnd && *at; ++at) {
        if (*at == '"') scan.closing = at;
        if (scan.firstOutside == std::string::npos && valueOf(*at) == kOutside)
            scan.firstOutside = static_cast<std::size_t>(at - payload);
    }
    if (at < frameEnd && scan.firstOutside == std::string::npos)
        scan.firstOutside = static_cast<std::size_t>(at - payload);
    return scan;
}

// The length of the `length` bytes at `payload` before their padding, or npos
// when they are not well-formed base64; `firstOutside` is the offset of their
// first byte outside the alphabet, as scanPayload finds it.
std::size_t wellFormedBody(const char* payload, std::size_t length, std::size_t firstOutside) {
    const std::size_t body = bodyLength(payload, length);
    return body != std::string::npos && firstOutside >= body ? body : std::string::npos;
}

}  // namespace

bool isWellFormedBase64(const char* payload, std::size_t length) {
    const PayloadScan scan = scanPayload(payload, payload + length);
    return wellFormedBody(payload, length, scan.firstOutside) != std::string::npos;
}

std::size_t decodedSize(const char* payload, std::size_t length) {
    std::size_t size = 3 * length / 4;
    if (length >= 1 && payload[length - 1] == '=') --size;
    if (length >= 2 && payload[length - 2] == '=') --size;
    return size;
}

namespace {

void logRefusal(const std::string& reason) { writeErrorLog("Update refused: " + reason); }

}  // namespace

bool savePayloadToFile(const BeforeReplacing& beforeReplacing, const char* path, const char* text,
                       std::int32_t length, const std::vector<PayloadCheck>& checks) {
    writeLog(("Saving to file: " + std::string(path)).c_str());

    const char* key = std::strstr(text, kDataKey);
    if (!key) return false;
    const char* payload = key + kDataKeyLength;
    if (payload - text >= length) return false;
    const PayloadScan scan = scanPayload(payload, text + length);
    if (!scan.closing || scan.closing - payload < 4) return false;
    const std::size_t n = static_cast<std::size_t>(scan.closing - payload);
    // Refused before the library is released or any file is touched: a
    // malformed payload would otherwise be written as a corrupt file.
    const std::size_t body = wellFormedBody(payload, n, scan.firstOutside);
    if (body == std::string::npos) {
        writeErrorLog("The payload is not well-formed base64");
        return false;
    }
    for (const PayloadCheck& check : checks) {
        if (!check.start) continue;
        const std::string reason = check.start(text, static_cast<std::size_t>(key - text));
        if (!reason.empty()) {
            logRefusal(reason);
            return false;
        }
    }

    const std::size_t size = decodedSize(payload, n);
    platform::Replacement* file = platform::sys.beginReplacement(path, platform::FileMode::Executable);
    if (!file) {
        writeErrorLog("Failed to open file for saving");
        return false;
    }
    // Decoded a piece at a time straight into the file: a well-formed payload
    // decodes in pieces exactly as in one go, and no copy of the whole file is
    // held in memory. The checks see each piece while it is at hand, so that
    // nothing is read twice.
    constexpr std::size_t kPieceGroups = 16384;
    static unsigned char piece[3 * kPieceGroups + 4];
    std::size_t written = 0;
    bool whole = true;
    for (std::size_t at = 0; at < n && whole; at += 4 * kPieceGroups) {
        const std::size_t take = std::min(n - at, 4 * kPieceGroups);
        // Whole blocks of 16 alphabet bytes: everything before the padding.
        const std::size_t blocks = (std::min(at + take, body) - at) / 16;
        decodeWholeBlocks(piece, payload + at, blocks);
        decodeBase64(piece + 12 * blocks, payload + at + 16 * blocks,
                     static_cast<std::uint32_t>(take - 16 * blocks));
        const std::size_t bytes = std::min(3 * ((take + 3) / 4), size - written);
        std::size_t done = 0;
        whole = platform::sys.writeReplacement(file, piece, bytes, &done);
        written += done;
        if (whole)
            for (const PayloadCheck& check : checks)
                if (check.feed) check.feed(piece, bytes);
    }
    // Closed first, so that a check may read the file by its name.
    if (whole && !platform::sys.closeReplacement(file)) whole = false;
    if (whole) {
        const std::string temporary = platform::replacementPath(file);
        for (const PayloadCheck& check : checks) {
            if (!check.verdict) continue;
            const std::string reason = check.verdict(temporary.c_str());
            if (!reason.empty()) {
                platform::sys.finishReplacement(file, false, platform::OldContent::RemoveNow);
                logRefusal(reason);
                return false;
            }
        }
        // Only now, with the new file accepted: on Windows a loaded library's
        // file cannot be renamed over.
        if (beforeReplacing) beforeReplacing();
    }
    // The old file's blocks are given back after the command's answer (see
    // handleHostCommand).
    if (!platform::sys.finishReplacement(file, whole, platform::OldContent::RemoveLater) && whole)
        written = 0;
    writeLogInt("Written %d bytes", static_cast<std::int32_t>(written));
    return written == size;
}

}  // namespace quorvane
