#include "host/outer_member.h"

#include <cstdint>
#include <cstring>
#include <vector>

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

// Whether any of the eight bytes of `word` is a double quote, a backslash or
// below 0x20 (NUL included): the bytes at which a string's plain run ends.
bool endsPlainRun(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    const std::uint64_t zeroOrLow = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                    ((word - kOnes * 0x20) & ~word);
    return (zeroOrLow & kHighBits) != 0;
}

// The first byte at or after `at` that is a double quote, a backslash or a
// control character. Payloads of many megabytes are plain text in a string,
// so whole words are tested while they lie before `wordsEnd`.
const char* skipPlain(const char* at, const char* wordsEnd) {
    while (wordsEnd - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        if (endsPlainRun(word)) break;
        at += 8;
    }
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
    const char* found = nullptr;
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
                if (!found && objects.size() == 1 &&
                    static_cast<std::size_t>(at - start) == nameSize + 2 &&
                    std::memcmp(start + 1, name, nameSize) == 0)
                    found = at;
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
                if (objects.empty()) return *at ? nullptr : found;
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
