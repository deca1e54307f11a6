#include "host/outer_member.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvane {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* skipBlanks(const char* at) {
    while (isBlank(*at)) ++at;
    return at;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Has the high bit of a byte set (among others that do not matter) when that
// byte of `word` is a double quote, a backslash or below 0x20, NUL included:
// the bytes at which a string's plain run ends; of no byte when there is
// none. Flipping bit 1 turns the quote (0x22) into 0x20 and keeps the control
// characters below 0x20, so one test for "below 0x21" finds both.
std::uint64_t runEnds(std::uint64_t word) {
    const std::uint64_t flipped = word ^ (kOnes * 0x02);
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    return ((flipped - kOnes * 0x21) & ~flipped) | ((backslash - kOnes) & ~backslash);
}

std::uint64_t wordAt(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Vectors of the compiler's own kind: on 64-bit processors, which all have
// vector registers, they make the test of a block a few instructions; a
// 32-bit build (without them) tests plain words instead.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
using Matches16 = signed char __attribute__((vector_size(16)));
using Words16 = std::uint64_t __attribute__((vector_size(16)));
constexpr bool kVectorBlocks = sizeof(void*) >= 8;
constexpr std::ptrdiff_t kBlock = 64;

// Whether the 64 bytes at `at` hold a double quote, a backslash or a byte
// below 0x20. No vector crosses a function's boundary: a build without
// vector registers would pass them in a way of its own.
bool blockEndsRun(const char* at) {
    if constexpr (kVectorBlocks) {
        Bytes16 bytes[4];
        std::memcpy(bytes, at, sizeof bytes);
        Matches16 found = {};
        for (const Bytes16& part : bytes) found |= (part == '"') | (part == '\\') | (part < 0x20);
        Words16 words;
        std::memcpy(&words, &found, sizeof words);
        return (words[0] | words[1]) != 0;
    } else {
        std::uint64_t found = 0;
        for (std::ptrdiff_t i = 0; i < kBlock; i += 8) found |= runEnds(wordAt(at + i));
        return (found & kHighBits) != 0;
    }
}

// The first byte at or after `at` that is a double quote, a backslash or a
// control character. Payloads of many megabytes are plain text in a string,
// so whole blocks are tested while they lie before `wordsEnd`.
const char* skipPlain(const char* at, const char* wordsEnd) {
    while (wordsEnd - at >= kBlock && !blockEndsRun(at)) at += kBlock;
    while (wordsEnd - at >= 8 && (runEnds(wordAt(at)) & kHighBits) == 0) at += 8;
    for (;; ++at) {
        const auto c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\' || c < 0x20) return at;
    }
}

// `at` is on a string's opening quote; returns the position after its
// closing quote, or null when the string is not well-formed.
const char* skipString(const char* at, const char* wordsEnd) {
    ++at;
    for (;;) {
        at = skipPlain(at, wordsEnd);
        if (*at == '"') return at + 1;
        if (*at != '\\') return nullptr;  // a control character, or the text's end
        ++at;
        if (*at == 'u') {
            for (int i = 1; i <= 4; ++i)
                if (!isHexDigit(at[i])) return nullptr;
            at += 5;
        } else if (*at && std::strchr("\"\\/bfnrt", *at)) {
            ++at;
        } else {
            return nullptr;
        }
    }
}

const char* skipDigits(const char* at) {
    while (isDigit(*at)) ++at;
    return at;
}

// A number, true, false or null at `at`: the position after it, or null.
const char* skipScalar(const char* at) {
    for (const char* literal : {"true", "false", "null"}) {
        const std::size_t size = std::strlen(literal);
        if (std::strncmp(at, literal, size) == 0) return at + size;
    }
    if (*at == '-') ++at;
    if (*at == '0') {
        ++at;
    } else if (isDigit(*at)) {
        at = skipDigits(at);
    } else {
        return nullptr;
    }
    if (*at == '.') {
        if (!isDigit(at[1])) return nullptr;
        at = skipDigits(at + 1);
    }
    if (*at == 'e' || *at == 'E') {
        ++at;
        if (*at == '+' || *at == '-') ++at;
        if (!isDigit(*at)) return nullptr;
        at = skipDigits(at);
    }
    return at;
}

enum class Expect { FirstName, Name, Colon, FirstValue, Value, AfterValue };

}  // namespace

const char* findOuterMember(const char* text, std::size_t size, const char* name) {
    const char* const wordsEnd = text + size;
    const std::size_t nameSize = std::strlen(name);
    const char* at = skipBlanks(text);
    if (*at != '{') return nullptr;
    ++at;
    // One entry per open container, true for an object. A bit each, so that
    // even a frame of nothing but brackets needs little memory.
    std::vector<bool> objects{true};
    Expect expect = Expect::FirstName;

    for (;;) {
        at = skipBlanks(at);
        switch (expect) {
            case Expect::FirstName:
            case Expect::FirstValue:
                if (*at == (expect == Expect::FirstName ? '}' : ']')) {
                    objects.pop_back();
                    ++at;
                    expect = Expect::AfterValue;
                    break;
                }
                expect = expect == Expect::FirstName ? Expect::Name : Expect::Value;
                continue;
            case Expect::Name: {
                if (*at != '"') return nullptr;
                const char* start = at;
                at = skipString(at, wordsEnd);
                if (!at) return nullptr;
                // What follows is not read: an update's payload may be many
                // megabytes, and whether it is well-formed changes nothing.
                if (objects.size() == 1 && static_cast<std::size_t>(at - start) == nameSize + 2 &&
                    std::memcmp(start + 1, name, nameSize) == 0)
                    return at;
                expect = Expect::Colon;
                break;
            }
            case Expect::Colon:
                if (*at != ':') return nullptr;
                ++at;
                expect = Expect::Value;
                break;
            case Expect::Value:
                if (*at == '{' || *at == '[') {
                    objects.push_back(*at == '{');
                    expect = *at == '{' ? Expect::FirstName : Expect::FirstValue;
                    ++at;
                    break;
                }
                at = *at == '"' ? skipString(at, wordsEnd) : skipScalar(at);
                if (!at) return nullptr;
                expect = Expect::AfterValue;
                break;
            case Expect::AfterValue:
                if (objects.empty()) return nullptr;
                if (*at == ',') {
                    expect = objects.back() ? Expect::Name : Expect::Value;
                    ++at;
                    break;
                }
                if (*at != (objects.back() ? '}' : ']')) return nullptr;
                objects.pop_back();
                ++at;
                break;
        }
    }
}

}  // namespace quorvane
