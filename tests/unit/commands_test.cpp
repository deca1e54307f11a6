/*
 * Tests extractCommandName, which pulls the JSONCommand member's string out of a raw frame, and
 * handleHostCommand, which answers the commands the host handles itself and returns false for the
 * rest. A parameterised table pins the name rules. Loops then probe long strings, an embedded NUL
 * and the stated length. The Commands fixture captures output in MemoryStreams and fakes the
 * executable's path inside a TempDir, so the log is written there. It reads sent messages back
 * with messagesIn.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel/framing.h"
#include "host/host_commands.h"
#include "nm_client.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

// name doubles as the gtest case name, so it must stay a valid identifier and unique within the
// table.
struct NameCase {
    std::string name;
    std::string frame;
    std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class CommandName : public ::testing::TestWithParam<NameCase> {};

// The frame's own length is passed, so these cases never depend on a terminating NUL.
TEST_P(CommandName, IsTheTextBetweenTheFirstColonQuoteAfterTheKeyAndTheNextQuote) {
    const std::string& frame = GetParam().frame;
    EXPECT_EQ(extractCommandName(frame.c_str(), static_cast<std::int32_t>(frame.size())),
              GetParam().expected);
}

// The rules these cases pin: only a member of the outermost object counts, and the first one
// decides even when it disqualifies. The colon must be followed directly by a quote. Everything
// before the member must be well-formed JSON, while nothing after it is read. The name is 1 to 259
// bytes, returned without unescaping.
INSTANTIATE_TEST_SUITE_P(
    Frames, CommandName,
    ::testing::Values(
        NameCase{"Plain", R"({"JSONCommand":"ping"})", "ping"},
        NameCase{"KeptAsWritten", R"({"JSONCommand":"PiNg"})", "PiNg"},
        NameCase{"NoKey", R"({"command":"ping"})", ""},
        NameCase{"KeyIsCaseSensitive", R"({"jsoncommand":"ping"})", ""},
        NameCase{"BlanksAroundTheObjectAndBeforeTheColon", " \r\n{\t\"JSONCommand\" \n:\"ping\" }\n",
                 "ping"},
        NameCase{"AfterOtherMembers",
                 R"({"n":-1.5e+3,"t":true,"f":false,"z":null,"a":[0,{}],"o":{"k":[]},"s":"a\"b\\\/\u00e9\n","JSONCommand":"ping"})",
                 "ping"},
        // A blank after the colon: not a command, whatever follows.
        NameCase{"BlankAfterColon", R"({"JSONCommand": "ping"})", ""},
        NameCase{"BlankAfterColonThenAnotherKey", R"({"JSONCommand": "ping", "x":"updateDLL"})", ""},
        NameCase{"FirstOfTwoMembersCounts", R"({"JSONCommand":"open","JSONCommand":"ping"})", "open"},
        NameCase{"FirstOfTwoMembersCountsWithItsBlank", R"({"JSONCommand": "ping","JSONCommand":"ping"})", ""},
        NameCase{"OuterMemberBesideANestedOne",
                 R"({"inner":{"JSONCommand":"updateDLL"},"JSONCommand":"ping"})", "ping"},
        // User text that merely mentions the key is never a command.
        NameCase{"KeyInUserText", R"({"text":"tell me about JSONCommand","lang":"ping"})", ""},
        NameCase{"KeyAsAValue", R"({"text":"JSONCommand","mode":"updateDLL"})", ""},
        NameCase{"MemberInUserText", R"({"text":"\"JSONCommand\":\"ping\""})", ""},
        NameCase{"EscapedKey", R"({"JSON\u0043ommand":"ping"})", ""},
        NameCase{"EscapedSolidusInKey", R"({"JSONCommand\/":"ping"})", ""},
        NameCase{"OnlyInANestedObject", R"({"inner":{"JSONCommand":"ping"}})", ""},
        NameCase{"OnlyInAnArray", R"({"list":[{"JSONCommand":"ping"}]})", ""},
        NameCase{"ArrayFrame", R"([{"JSONCommand":"ping"}])", ""},
        NameCase{"StringFrame", R"("{\"JSONCommand\":\"ping\"}")", ""},
        NameCase{"ValueIsNoString", R"({"JSONCommand":1})", ""},
        // What follows the member is not read, as before.
        NameCase{"UnclosedAfterTheMember", R"({"JSONCommand":"ping")", "ping"},
        NameCase{"TrailingCommaAfterTheMember", R"({"JSONCommand":"ping",})", "ping"},
        NameCase{"TextAfterTheObject", R"({"JSONCommand":"ping"} {})", "ping"},
        // Frames that are not well-formed JSON before the member.
        NameCase{"NoObjectYet", R"(x{"JSONCommand":"ping"})", ""},
        NameCase{"UnquotedKeyBefore", R"({a:1,"JSONCommand":"ping"})", ""},
        NameCase{"MissingComma", R"({"a":1 "JSONCommand":"ping"})", ""},
        NameCase{"BadLiteralBefore", R"({"a":tru,"JSONCommand":"ping"})", ""},
        NameCase{"BadNumberBefore", R"({"a":01,"JSONCommand":"ping"})", ""},
        NameCase{"BadEscapeBefore", R"({"a":"\x","JSONCommand":"ping"})", ""},
        NameCase{"ShortUnicodeEscapeBefore", R"({"a":"\u12","JSONCommand":"ping"})", ""},
        NameCase{"RawControlCharacterBefore", "{\"a\":\"\t\",\"JSONCommand\":\"ping\"}", ""},
        NameCase{"UnbalancedBrackets", R"({"a":[},"JSONCommand":"ping"})", ""},
        NameCase{"QuoteOffBalance", R"({"a":"x,"JSONCommand":"ping"})", ""},
        NameCase{"EmptyValue", R"({"JSONCommand":""})", ""},
        NameCase{"NoClosingQuote", R"({"JSONCommand":"ping)", ""},
        NameCase{"NameWouldStartAtTheEnd", R"({"JSONCommand":")", ""},
        NameCase{"Longest", "{\"JSONCommand\":\"" + std::string(259, 'n') + "\"}",
                 std::string(259, 'n')},
        NameCase{"TooLong", "{\"JSONCommand\":\"" + std::string(260, 'n') + "\"}", ""},
        NameCase{"NotUnescaped", R"({"JSONCommand":"pi\\ng"})", "pi\\\\ng"}),
    [](const auto& info) { return info.param.name; });

// Long strings are skipped many bytes at a time: an escape or a control
// character at any position of one is still seen.
TEST(CommandNameLimits, EveryPositionInALongStringIsLookedAt) {
    // Moving one special byte through each of 150 positions makes it land at every offset within
    // whatever block the scan steps over.
    constexpr std::size_t kLength = 150;
    for (std::size_t at = 0; at < kLength; ++at) {
        // The filler before the special byte is raw bytes above 0x7F. They must pass as ordinary
        // string content, never as a quote, escape or control.
        const std::string before(at, '\xE9'), after(kLength - at, 'a');
        const std::string tail = "\",\"JSONCommand\":\"ping\"}";
        // An escaped quote keeps the string open, so the tail's quote closes it and the member
        // after it is found.
        const std::string escaped = "{\"s\":\"" + before + "\\\"" + after + tail;
        // A raw control character inside a string makes the frame malformed before the member, so
        // no name is returned.
        const std::string control = "{\"s\":\"" + before + "\x1f" + after + tail;
        // An unescaped quote closes the string early and leaves the filler as bare text, which is
        // malformed, so the result is empty.
        const std::string closed = "{\"s\":\"" + before + "\"" + after + tail;
        EXPECT_EQ(extractCommandName(escaped.c_str(), static_cast<std::int32_t>(escaped.size())), "ping")
            << escaped;
        EXPECT_EQ(extractCommandName(control.c_str(), static_cast<std::int32_t>(control.size())), "")
            << at;
        EXPECT_EQ(extractCommandName(closed.c_str(), static_cast<std::int32_t>(closed.size())), "")
            << closed;
    }
}

TEST(CommandNameLimits, SearchesStopAtAnEmbeddedNul) {
    // The length of 30 covers the 7-byte object, the NUL and the 22-byte object, so the second
    // member lies inside the stated length yet is still not found.
    const std::string frame("{\"x\":1}\0{\"JSONCommand\":\"ping\"}", 30);
    EXPECT_EQ(extractCommandName(frame.c_str(), static_cast<std::int32_t>(frame.size())), "");
}

TEST(CommandNameLimits, ANameStartingBeyondTheStatedLengthIsRefused) {
    const std::string frame = R"({"JSONCommand":"ping"})";
    // The prefix {"JSONCommand":" is 16 bytes, so with length 16 the name would start at the end.
    // With 17 its first byte is inside, and the whole name "ping" comes back: the length limits
    // only where the name starts.
    EXPECT_EQ(extractCommandName(frame.c_str(), 16), "");
    EXPECT_EQ(extractCommandName(frame.c_str(), 17), "ping");
}

// ---- handleHostCommand ---------------------------------------------------

class Commands : public ::testing::Test {
protected:
    // The fake executable path lies inside the temporary folder, which is where the updateDLL test
    // reads the log.
    Commands() : executable(dir / "quorvane-chrome-plugin.exe") {}
    bool handle(const std::string& frame) {
        return handleHostCommand(host, frame.c_str(), static_cast<std::int32_t>(frame.size()));
    }
    // Decodes the framed bytes written so far into the text of each message.
    std::vector<std::string> messages() const { return testing_support::messagesIn(streams.output); }

    testing_support::MemoryStreams streams;
    testing_support::TempDir dir;
    testing_support::FakeExecutablePath executable;
    // Holds the state that handleHostCommand changes and the tests inspect afterwards:
    // terminateRequested, browserFlavour and storedAddonVersion.
    HostContext host;
};

TEST_F(Commands, PingInAnyLetterCaseIsAnsweredWithPong) {
    for (const char* name : {"ping", "PING", "pInG"}) {
        // Cleared on each pass so that each spelling's pong is checked on its own. The key is
        // case-sensitive, but the command name is matched ignoring case.
        streams.output.clear();
        EXPECT_TRUE(handle(std::string("{\"JSONCommand\":\"") + name + "\"}")) << name;
        EXPECT_EQ(messages(), std::vector<std::string>{"{\"topic\":\"pong\"}"}) << name;
    }
    EXPECT_FALSE(host.terminateRequested);
}

struct FlavourCase {
    std::string frame;
    BrowserFlavour flavour;
};

void PrintTo(const FlavourCase& c, std::ostream* out) {
    *out << "flavour " << browserCode(c.flavour) << " " << c.frame;
}

class AddonVersion : public Commands, public ::testing::WithParamInterface<FlavourCase> {};

TEST_P(AddonVersion, SetsTheFlavourStoresTheFrameAndSendsNothing) {
    // A value none of the cases expect, so each case proves that handle wrote the flavour rather
    // than left it alone.
    host.browserFlavour = static_cast<BrowserFlavour>(42);
    EXPECT_TRUE(handle(GetParam().frame));
    EXPECT_EQ(host.browserFlavour, GetParam().flavour);
    EXPECT_EQ(host.storedAddonVersion, GetParam().frame);
    EXPECT_TRUE(streams.output.empty());
    EXPECT_FALSE(host.terminateRequested);
}

// The flavour comes from "Firefox" or "Opera" anywhere in the frame, matched with case. Opera wins
// when both appear, and anything else gives Chrome. The command name itself matches in any case.
INSTANTIATE_TEST_SUITE_P(
    Frames, AddonVersion,
    ::testing::Values(
        FlavourCase{R"({"JSONCommand":"setAddonVersion","browser":"Firefox","v":"3.1"})",
                    BrowserFlavour::Firefox},
        FlavourCase{R"({"JSONCommand":"setAddonVersion","browser":"Opera"})",
                    BrowserFlavour::Opera},
        FlavourCase{R"({"JSONCommand":"setAddonVersion","a":"Firefox","b":"Opera"})",
                    BrowserFlavour::Opera},
        FlavourCase{R"({"JSONCommand":"setAddonVersion","browser":"opera"})",
                    BrowserFlavour::Chrome},
        FlavourCase{R"({"JSONCommand":"SETADDONVERSION","v":"1"})", BrowserFlavour::Chrome}),
    testing_support::PrintedCaseName());

TEST_F(Commands, AStoredVersionEndsAtTheFramesFirstNul) {
    // The 38 bytes are the 33-byte object, a NUL and the 4-byte tail; only the text before the NUL
    // is stored.
    const std::string frame("{\"JSONCommand\":\"setAddonVersion\"}\0tail", 38);
    EXPECT_TRUE(handle(frame));
    EXPECT_EQ(host.storedAddonVersion, "{\"JSONCommand\":\"setAddonVersion\"}");
}

TEST_F(Commands, OtherNamesAndFramesWithoutANameAreForTheLibrary) {
    // An unknown name, an empty name, a blank after the colon, a missing key and a name that only
    // begins with "ping" all fall to the library, and nothing is sent.
    for (const char* frame : {R"({"JSONCommand":"open"})", R"({"JSONCommand":""})",
                              R"({"JSONCommand": "ping"})", R"({"x":"ping"})",
                              R"({"JSONCommand":"pingpong"})"}) {
        EXPECT_FALSE(handle(frame)) << frame;
    }
    EXPECT_TRUE(streams.output.empty());
}

TEST_F(Commands, StatusMessageInsertsCodeAndTextUnescaped) {
    // The code is sent as a quoted string, and the text is copied byte for byte, inner quotes
    // included.
    sendStatus(1, "Error \"x\"");
    EXPECT_EQ(messages(),
              std::vector<std::string>{"{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error \"x\"\"}"});
}

TEST_F(Commands, AFailedLibraryUpdateAnswersStatusOneAndEndsTheRun) {
    // The host consumes the command, so handle returns true, while terminateRequested asks the run
    // to end.
    EXPECT_TRUE(handle(R"({"JSONCommand":"updateDLL"})"));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error updating OLMEX.dll\"}"});
    EXPECT_TRUE(host.terminateRequested);
    const auto log = testing_support::logMessages(testing_support::readFile(dir / "native-quorvane.log"));
    // Guards the subtraction of 4 from the end iterator below. Each error entry logs as an empty
    // line, the error text and another empty line.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"", "**** Error: updateDLL failed", "", "Closing..."}));
}

}  // namespace
