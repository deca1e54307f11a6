// What --help says on each system.
#include <gtest/gtest.h>

#include <string>

#include "app/help_text.h"

using namespace quorvane;

namespace {

// True when part occurs anywhere in text.
bool mentions(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HelpText, NamesMessageBoxesAndTheTerminalRuleOnlyWhereTheyHold) {
    const struct {
        HelpFacts facts;
        bool boxes, terminal;
    } cases[] = {{{true, false}, true, false}, {{false, true}, false, true}};
    for (const auto& c : cases) {
        const std::string text = helpText("q.exe", "1.2", c.facts);
        EXPECT_EQ(mentions(text, "message box"), c.boxes) << text;
        EXPECT_EQ(mentions(text, "exits with 2"), c.terminal) << text;
        // In both cases the usage shows the executable name given, indented two spaces, with
        // --deploy, and never names --update or --test.
        EXPECT_TRUE(mentions(text, "  q.exe --deploy\n")) << text;
        EXPECT_FALSE(mentions(text, "--update")) << text;
        EXPECT_FALSE(mentions(text, "--test")) << text;
    }
}

}  // namespace
