// The library's topic message, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "library/host_callback.h"
#include "library/native_library.h"

using namespace quorvane;

namespace {

using Utf16 = std::basic_string<QuorvaneChar16>;

Utf16 units(std::initializer_list<unsigned> list) {
    Utf16 text;
    for (unsigned unit : list) text += static_cast<QuorvaneChar16>(unit);
    return text;
}

std::string build(const char* topic, const QuorvaneChar16* payload) {
    std::size_t length = 12345;
    const std::unique_ptr<char[]> message = buildTopicMessage(topic, payload, &length);
    EXPECT_EQ(message[length], '\0') << "the NUL after the measured length";
    EXPECT_EQ(std::strlen(message.get()), length);
    return std::string(message.get(), length);
}

std::string message(const std::string& topic, const std::string& data) {
    return "{\"topic\":\"" + topic + "\", \"data\":\"" + data + "\"}";
}

struct PayloadCase {
    const char* name;
    Utf16 payload;
    std::string data;  // as it must appear between the quotes
};

void PrintTo(const PayloadCase& c, std::ostream* out) { *out << c.name; }

class Payload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(Payload, IsEscapedThenSentAsUtf8) {
    EXPECT_EQ(build("t", GetParam().payload.c_str()), message("t", GetParam().data));
}

const char kReplacement[] = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Texts, Payload,
    ::testing::Values(
        // a, two backslashes, b, a backslash and a quote, c: seven characters.
        PayloadCase{"BackslashAndQuote", units({'a', '\\', 'b', '"', 'c'}), "a\\\\b\\\"c"},
        PayloadCase{"BackslashFirstThenQuote", units({'\\', '"'}), "\\\\\\\""},
        PayloadCase{"Empty", Utf16(), ""},
        // Raw, they would make the message invalid JSON for the extension.
        PayloadCase{"ControlCharactersAsUnicodeEscapes", units({'\n', '\t', 1, 0x1F, ' ', 0x7F, '/'}),
                    "\\u000a\\u0009\\u0001\\u001f \x7f/"},
        PayloadCase{"ControlCharactersAmongPlainText",
                    units({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', '\r', 'k', 'l', 'm', 'n',
                           'o', 'p', 'q', 'r', 's', 0x1F, 't'}),
                    "abcdefghij\\u000dklmnopqrs\\u001ft"},
        PayloadCase{"TwoByteLimits", units({0x80, 0xE9, 0x7FF}), "\xC2\x80\xC3\xA9\xDF\xBF"},
        PayloadCase{"ThreeByteLimits", units({0x800, 0x20AC, 0xFFFF}),
                    "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        PayloadCase{"SurrogatePairs", units({0xD83D, 0xDE00, 0xD800, 0xDC00, 0xDBFF, 0xDFFF}),
                    "\xF0\x9F\x98\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        PayloadCase{"LoneHighAtTheEnd", units({'a', 0xD800}), std::string("a") + kReplacement},
        PayloadCase{"LoneLow", units({0xDC00, 'a'}), std::string(kReplacement) + "a"},
        PayloadCase{"HighBeforeAnOrdinaryCharacter", units({0xD83D, '"'}),
                    std::string(kReplacement) + "\\\""},
        PayloadCase{"HighBeforeAPair", units({0xD800, 0xD83D, 0xDE00}),
                    std::string(kReplacement) + "\xF0\x9F\x98\x80"},
        PayloadCase{"LowThenHigh", units({0xDC00, 0xD800}),
                    std::string(kReplacement) + kReplacement}),
    [](const auto& info) { return info.param.name; });

TEST(TopicMessage, ANullPayloadIsTheEmptyText) {
    EXPECT_EQ(build("t", nullptr), message("t", ""));
}

TEST(TopicMessage, TheTopicIsEscapedAsBytesAndOtherwiseKept) {
    EXPECT_EQ(build("t\\o\"p\xC3\xA9\t\x1f", units({'x'}).c_str()),
              message("t\\\\o\\\"p\xC3\xA9\\u0009\\u001f", "x"));
}

// Its escaping doubles the topic: far beyond what a buffer sized from the
// unescaped topic plus a fixed margin would hold.
TEST(TopicMessage, ATopicOfTwoHundredQuotesFitsWhole) {
    const std::string topic(200, '"');
    std::string escaped;
    for (int i = 0; i < 200; ++i) escaped += "\\\"";
    EXPECT_EQ(build(topic.c_str(), units({'q'}).c_str()), message(escaped, "q"));
}

TEST(TopicMessage, ALargeMixedPayloadIsMeasuredAndWrittenAlike) {
    // é, a quote, U+1F600, a lone high surrogate, 'z': 2 + 2 + 4 + 3 + 1 bytes.
    const Utf16 pattern = units({0xE9, '"', 0xD83D, 0xDE00, 0xD800, 'z'});
    const std::string encoded = "\xC3\xA9\\\"\xF0\x9F\x98\x80\xEF\xBF\xBDz";
    Utf16 payload;
    std::string data;
    for (int i = 0; i < 200000; ++i) {
        payload += pattern;
        data += encoded;
    }
    EXPECT_EQ(build("big", payload.c_str()), message("big", data));
}

// ---- The failed load's message -------------------------------------------------

struct ReasonCase {
    const char* name;
    std::string reason;  // UTF-8, or bytes that are not
    Utf16 asLibraryText;  // the same text as the library would send it
    std::string data;
};

void PrintTo(const ReasonCase& c, std::ostream* out) { *out << c.name; }

class LoadFailure : public ::testing::TestWithParam<ReasonCase> {};

// Its form is the library's topic message, so the extension reads it with the
// same code.
TEST_P(LoadFailure, IsATopicMessageOfItsOwnWithTheReasonAsData) {
    const std::string sent = libraryLoadFailedMessage(GetParam().reason);
    EXPECT_EQ(sent, message("libraryLoadFailed", GetParam().data));
    EXPECT_EQ(sent, build("libraryLoadFailed", GetParam().asLibraryText.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LoadFailure,
    ::testing::Values(
        ReasonCase{"Plain", "_initLibrary failed", QUORVANE_TEXT("_initLibrary failed"), "_initLibrary failed"},
        ReasonCase{"PathWithBackslashesAndQuotes", "C:\\Q \"x\"\\OLMEX.dll",
                   QUORVANE_TEXT("C:\\Q \"x\"\\OLMEX.dll"), "C:\\\\Q \\\"x\\\"\\\\OLMEX.dll"},
        ReasonCase{"ControlCharacters", "a\r\n\x01", units({'a', '\r', '\n', 1}), "a\\u000d\\u000a\\u0001"},
        ReasonCase{"NonAscii", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", units({0xE9, 0x20AC, 0xD83D, 0xDE00}),
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // Bytes that are no UTF-8 (a path in another encoding) would make the
        // message unreadable: each becomes U+FFFD.
        ReasonCase{"CutSequence", "a\xC3", units({'a', 0xFFFD}), std::string("a") + kReplacement},
        ReasonCase{"OverlongForm", "\xC0\xAF", units({0xFFFD, 0xFFFD}),
                   std::string(kReplacement) + kReplacement},
        ReasonCase{"Surrogate", "\xED\xA0\x80", units({0xFFFD, 0xFFFD, 0xFFFD}),
                   std::string(kReplacement) + kReplacement + kReplacement},
        ReasonCase{"BeyondUnicode", "\xF4\x90\x80\x80x", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 'x'}),
                   std::string(kReplacement) + kReplacement + kReplacement + kReplacement + "x"},
        ReasonCase{"Latin1", "caf\xE9", units({'c', 'a', 'f', 0xFFFD}), std::string("caf") + kReplacement}),
    [](const auto& info) { return info.param.name; });

}  // namespace
