#include "library/escaped_utf8.h"

#include <cstdint>
#include <cstring>

#include "common/json_escape.h"

namespace quorvane {

namespace {

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;
constexpr std::uintptr_t kPageSize = 4096;
// How far ahead of the conversion the text is fetched from memory: a long
// text comes from main memory, and the processor's own look-ahead, broken by
// every character that needs more than a copy, left the conversion waiting
// for it half of the time.
constexpr std::size_t kFetchAhead = 2048;

bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
std::uint32_t unitAt(const QuorvaneChar16* at) { return static_cast<std::uint16_t>(*at); }

// Eight UTF-16 units at once: vector registers where the processor has them,
// plain words where it has not. Read straight from the library's text (a
// load, never a call that a sanitizer checks), which may hold the type's
// units only.
typedef std::uint16_t Units8 __attribute__((vector_size(16), aligned(2), may_alias));
typedef unsigned char Bytes8 __attribute__((vector_size(8)));

// Whether the 16 bytes at `at` lie within one page of memory. Then they can
// be read whole even when the text's terminator is among them: the memory
// after it is not the text's, but it is mapped wherever the terminator is.
bool withinOnePage(const QuorvaneChar16* at) {
    return (reinterpret_cast<std::uintptr_t>(at) & (kPageSize - 1)) <= kPageSize - 16;
}

// Writes the 8 units at `at` as 8 bytes (each unit cut to its low byte) and
// returns how many of them, from the first, were plain ASCII: neither the
// terminator, nor outside ASCII, nor a control character, nor a backslash,
// nor a double quote. The 16 bytes must lie within one page; those after a
// terminator among them are read but never used.
__attribute__((no_sanitize("address"))) int copyPlainAscii(const QuorvaneChar16* at, char* out) {
    const Units8 units = *reinterpret_cast<const Units8*>(at);
    const Bytes8 bytes = __builtin_convertvector(units, Bytes8);
    std::memcpy(out, &bytes, 8);
    const Units8 special = (units > 0x7F) | (units < 0x20) | (units == '"') | (units == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &special, 16);
    if (halves[0]) return __builtin_ctzll(halves[0]) / 16;
    if (halves[1]) return 4 + __builtin_ctzll(halves[1]) / 16;
    return 8;
}

// Writes the unit `code` that `*at` has just moved past, with the unit after
// it when the two are a surrogate pair (`*at` then moves past that too).
template <Escaping escaping>
char* writeUnit(std::uint32_t code, const QuorvaneChar16** at, char* out, std::size_t* added) {
    if (isControlCharacter(code)) {
        // Raw, it would make the message invalid JSON for the extension.
        if (escaping == Escaping::Twice) {
            *out++ = '\\';
            ++*added;
        }
        return writeControlEscape(code, out);
    }
    if (code < 0x80) {
        // Without a branch on the escape: text full of quotes costs no more
        // than text without.
        const bool escaped = takesBackslash(code);
        if (escaping == Escaping::Twice) {
            out[0] = out[1] = out[2] = '\\';
            out += 3 * escaped;
            *added += 2 * escaped;
        } else {
            *out = '\\';
            out += escaped;
        }
        *out++ = static_cast<char>(code);
        return out;
    }
    if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
        return out;
    }
    // The unit after a high surrogate is there: at worst the terminator.
    if (isHighSurrogate(code) && isLowSurrogate(unitAt(*at))) {
        code = 0x10000 + ((code - 0xD800) << 10) + (unitAt((*at)++) - 0xDC00);
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
        return out;
    }
    if (isHighSurrogate(code) || isLowSurrogate(code)) code = kReplacementCharacter;
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
    return out;
}

}  // namespace

template <Escaping escaping>
char* writeEscapedUtf8(const QuorvaneChar16** text, std::size_t limit, char* out, bool* ended,
                       std::size_t* added) {
    const QuorvaneChar16* at = *text;
    const QuorvaneChar16* const start = at;
    *ended = false;
    while (static_cast<std::size_t>(at - start) < limit) {
        // Eight units at a time: the plain ASCII ones before the first that
        // needs more are copied as bytes, and that one is handled below.
        if (withinOnePage(at)) {
            // Never faults, wherever the text ends.
            __builtin_prefetch(
                reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) + kFetchAhead));
            const int plain = copyPlainAscii(at, out);
            at += plain;
            out += plain;
            if (plain == 8) continue;
        }
        const std::uint32_t code = unitAt(at);
        if (code == 0) {
            *ended = true;
            break;
        }
        ++at;
        out = writeUnit<escaping>(code, &at, out, added);
    }
    *text = at;
    return out;
}

template char* writeEscapedUtf8<Escaping::Once>(const QuorvaneChar16**, std::size_t, char*, bool*,
                                                std::size_t*);
template char* writeEscapedUtf8<Escaping::Twice>(const QuorvaneChar16**, std::size_t, char*, bool*,
                                                 std::size_t*);

std::size_t lastEscapedBytes(const QuorvaneChar16* begin, const QuorvaneChar16* end, char* tail) {
    // Each unit becomes at least one byte: the last three units give the last
    // three bytes, or four when the first of them ends a surrogate pair.
    const QuorvaneChar16* at = end - begin > 3 ? end - 3 : begin;
    if (at > begin && isLowSurrogate(unitAt(at)) && isHighSurrogate(unitAt(at - 1))) --at;
    char bytes[4 * 6];
    char* out = bytes;
    std::size_t added = 0;
    while (at < end) {
        const std::uint32_t code = unitAt(at++);
        out = writeUnit<Escaping::Once>(code, &at, out, &added);
    }
    const auto written = static_cast<std::size_t>(out - bytes);
    const std::size_t count = written < 3 ? written : 3;
    std::memcpy(tail, out - count, count);
    return count;
}

}  // namespace quorvane
