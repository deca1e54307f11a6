#include <gtest/gtest.h>

#include <string>

#include "common/printable.h"

using namespace quorvane;

namespace {

TEST(PrintableText, EscapesEveryControlCharacterAndNothingElse) {
    const struct {
        std::string text, printed;
    } kCases[] = {
        {"C:\\Users\\u\\host.exe", "C:\\Users\\u\\host.exe"},
        {"\x1b[2J\a", "\\x1b[2J\\x07"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\t\r\n\x1f\x7f", "\\x09\\x0d\\x0a\\x1f\\x7f"},
        // U+009B, which some terminals take as the start of a command, and
        // the letters beside it in UTF-8, which stay.
        {"\xc2\x9b" "31m \xc2\xa0 \xc3\xa9", "\\u009b31m \xc2\xa0 \xc3\xa9"},
        {"\xc2", "\xc2"},
    };
    for (const auto& c : kCases) EXPECT_EQ(printableText(c.text), c.printed) << c.printed;
}

}  // namespace
