/*
 * Table-driven checks that originFault and addonIdFault sort each candidate id into IdFault::None,
 * Refused or MatchesNothing, and that isPlaceholderId recognises exactly the ids it lists. Each
 * Case picks its checker through its firefox flag. PrintTo gives each case a readable description,
 * from which testing_support::PrintedCaseName builds the case names.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "check/allowed_ids.h"
#include "test_support.h"

using namespace quorvane;

namespace {

// One id, which checker judges it, and the verdict expected from that checker.
struct Case {
    bool firefox;
    std::string id;
    IdFault fault;
};

// Prints the checker's kind and the id, so a failing case shows which branch judged which text.
void PrintTo(const Case& c, std::ostream* out) { *out << (c.firefox ? "add-on " : "origin ") << c.id; }

class AllowedId : public ::testing::TestWithParam<Case> {};

TEST_P(AllowedId, IsJudgedAsTheBrowserJudgesIt) {
    const Case& c = GetParam();
    // Both checkers return an IdFault, so one expectation serves both branches of the conditional.
    EXPECT_EQ(c.firefox ? addonIdFault(c.id) : originFault(c.id), c.fault);
}

// Thirty-two copies of one letter. The cases wrap it in different text, and the 31- and 33-letter
// runs below show that length alone turns None into MatchesNothing.
const std::string kId(32, 'p');

// Origins split two ways. A broken shape is Refused: no trailing slash, a wildcard, a path,
// another scheme or an empty id. A well-shaped origin whose id uses a letter past 'p' or an
// uppercase letter matches nothing. Add-on ids here are never Refused.
INSTANTIATE_TEST_SUITE_P(
    Ids, AllowedId,
    ::testing::Values(
        Case{false, "chrome-extension://" + kId + "/", IdFault::None},
        Case{false, "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", IdFault::None},
        Case{false, "chrome-extension://" + kId, IdFault::Refused},
        Case{false, "chrome-extension://*/", IdFault::Refused},
        Case{false, "chrome-extension://" + kId + "/*", IdFault::Refused},
        Case{false, "chrome-extension://" + kId + "/x/", IdFault::Refused},
        Case{false, "https://" + kId + "/", IdFault::Refused},
        Case{false, "chrome-extension:///", IdFault::Refused},
        Case{false, "chrome-extension://" + std::string(31, 'a') + "/", IdFault::MatchesNothing},
        Case{false, "chrome-extension://" + std::string(33, 'a') + "/", IdFault::MatchesNothing},
        Case{false, "chrome-extension://" + std::string(31, 'a') + "q/", IdFault::MatchesNothing},
        Case{false, "chrome-extension://" + std::string(31, 'a') + "A/", IdFault::MatchesNothing},
        Case{true, "quorvane@vendor.example", IdFault::None},
        Case{true, "a_b-c.d@x", IdFault::None},
        Case{true, "{c2efcfaf-c094-486f-8f94-c5eb871e437b}", IdFault::None},
        Case{true, "{C2EFCFAF-C094-486F-8F94-C5EB871E437B}", IdFault::None},
        Case{true, "quorvane", IdFault::MatchesNothing},
        Case{true, "@vendor.example", IdFault::MatchesNothing},
        Case{true, "quorvane@", IdFault::MatchesNothing},
        Case{true, "a@b@c", IdFault::MatchesNothing},
        Case{true, "a b@c", IdFault::MatchesNothing},
        Case{true, "c2efcfaf-c094-486f-8f94-c5eb871e437b", IdFault::MatchesNothing},
        Case{true, "{c2efcfaf-c094-486f-8f94-c5eb871e437g}", IdFault::MatchesNothing},
        Case{true, "", IdFault::MatchesNothing}),
    testing_support::PrintedCaseName());

// The ids of the templates in resources/templates, and no other.
TEST(PlaceholderIds, AreTheBuiltInTemplatesIds) {
    // Only exact matches count: dropping the last letter of the e-mail-style id, or any other
    // origin, gives false.
    EXPECT_TRUE(isPlaceholderId("chrome-extension://bfnebiefcnhfobipeaecjgngngbcpmbe/"));
    EXPECT_TRUE(isPlaceholderId("{7f096c0e-6a42-46de-b232-3ed577ca8d84}"));
    EXPECT_TRUE(isPlaceholderId("qkqich@npjhjtid.example"));
    EXPECT_FALSE(isPlaceholderId("qkqich@npjhjtid.exampl"));
    EXPECT_FALSE(isPlaceholderId("chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/"));
    EXPECT_FALSE(isPlaceholderId(""));
}

}  // namespace
