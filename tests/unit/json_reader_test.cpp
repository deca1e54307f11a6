/*
 * Tests readJson, which parses a text into a JsonValue tree or fills JsonError with a reason and a
 * line number. The parameterized cases check that it is strict: trailing commas, comments, single
 * quotes, unknown escapes, lone surrogates, invalid UTF-8, leading zeros, a second value and
 * nesting deeper than 64 are all refused. The last test checks that string texts are decoded,
 * members keep their order and duplicates, and member() looks up by name.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "common/json_reader.h"
#include "test_support.h"

using namespace quorvane;

namespace {

struct Case {
    const char* name;
    std::string text;
    bool valid;
    // Counted from 1; valid cases give 0, which is never checked.
    std::size_t line;  // of the fault
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class JsonText : public ::testing::TestWithParam<Case> {};

TEST_P(JsonText, IsReadAsTheBrowsersReadIt) {
    const Case& c = GetParam();
    JsonValue value;
    JsonError error;
    EXPECT_EQ(readJson(c.text, &value, &error), c.valid) << error.reason;
    if (!c.valid) {
        EXPECT_EQ(error.line, c.line) << error.reason;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonText,
    ::testing::Values(
        Case{"a manifest", "{\r\n    \"name\": \"a\",\r\n    \"list\": [ \"x\", \"y\"]\r\n}", true, 0},
        Case{"every kind of value", R"([null, true, false, 0, -1.5e+3, "", {}, [], {"a": [{}]}])", true, 0},
        Case{"escapes", R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", true, 0},
        Case{"white space around", " \t\r\n{} \n", true, 0},
        Case{"a trailing comma in an object", "{\n\"a\": 1,\n}", false, 3},
        Case{"a trailing comma in a list", "[1,\n2,\n]", false, 3},
        Case{"a comment", "{\n// note\n}", false, 2},
        Case{"a single quote", "{'a': 1}", false, 1},
        Case{"a raw tab in a string", "\"a\tb\"", false, 1},
        Case{"an unknown escape", R"("\x41")", false, 1},
        Case{"a lone high surrogate", R"("\ud83d")", false, 1},
        Case{"a lone low surrogate", R"("\ude00")", false, 1},
        Case{"a byte that is no UTF-8", "\"\xff\"", false, 1},
        Case{"an overlong form", "\"\xc0\xaf\"", false, 1},
        Case{"an encoded surrogate", "\"\xed\xa0\x80\"", false, 1},
        Case{"a cut character", "\"\xe2\x82\"", false, 1},
        Case{"a leading zero", "01", false, 1},
        Case{"a point without digits", "1.", false, 1},
        Case{"a missing colon", "{\"a\" 1}", false, 1},
        Case{"a second value", "{} {}", false, 1},
        Case{"an unclosed string", "\"abc", false, 1},
        Case{"nothing", "", false, 1},
        Case{"a misspelt word", "nul", false, 1},
        Case{"64 levels", std::string(64, '[') + std::string(64, ']'), true, 0},
        Case{"65 levels", std::string(65, '[') + std::string(65, ']'), false, 1}),
    testing_support::PrintedCaseName());

TEST(JsonValues, KeepTheirTextsDecodedAndMembersInOrder) {
    JsonValue value;
    JsonError error;
    // "b" appears twice, so the member list keeps three entries in text order.
    ASSERT_TRUE(readJson(R"({"b": "C:\\q\u00e9\"", "a": [1, "x"], "b": 2})", &value, &error)) << error.reason;
    ASSERT_EQ(value.kind, JsonValue::Kind::Object);
    ASSERT_EQ(value.members.size(), 3u);
    EXPECT_EQ(value.members[1].first, "a");
    const JsonValue* first = value.member("b");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, "C:\\q\xc3\xa9\"") << "the first of two members of one name";
    const JsonValue* list = value.member("a");
    ASSERT_EQ(list->items.size(), 2u);
    // A number keeps its source text, "1".
    EXPECT_EQ(list->items[0].text, "1");
    EXPECT_EQ(list->items[1].text, "x");
    EXPECT_EQ(value.member("c"), nullptr);
}

}  // namespace
