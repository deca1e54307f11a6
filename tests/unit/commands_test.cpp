#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/framing.h"
#include "host/host_commands.h"
#include "nm_client.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

struct NameCase {
    std::string name;
    std::string frame;
    std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class CommandName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CommandName, IsTheTextBetweenTheFirstColonQuoteAfterTheKeyAndTheNextQuote) {
    const std::string& frame = GetParam().frame;
    EXPECT_EQ(extractCommandName(frame.c_str(), static_cast<std::int32_t>(frame.size())),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CommandName,
    ::testing::Values(
        NameCase{"Plain", R"({"JSONCommand":"ping"})", "ping"},
        NameCase{"KeptAsWritten", R"({"JSONCommand":"PiNg"})", "PiNg"},
        NameCase{"NoKey", R"({"command":"ping"})", ""},
        NameCase{"KeyIsCaseSensitive", R"({"jsoncommand":"ping"})", ""},
        // A blank after the colon sends the search on to the next key.
        NameCase{"BlankAfterColon", R"({"JSONCommand": "ping"})", ""},
        NameCase{"BlankAfterColonThenAnotherKey", R"({"JSONCommand": "ping", "x":"updateDLL"})",
                 "updateDLL"},
        NameCase{"EmptyValue", R"({"JSONCommand":""})", ""},
        NameCase{"NoClosingQuote", R"({"JSONCommand":"ping)", ""},
        NameCase{"NameWouldStartAtTheEnd", R"({"JSONCommand":")", ""},
        NameCase{"Longest", "{\"JSONCommand\":\"" + std::string(259, 'n') + "\"}",
                 std::string(259, 'n')},
        NameCase{"TooLong", "{\"JSONCommand\":\"" + std::string(260, 'n') + "\"}", ""},
        NameCase{"NotUnescaped", R"({"JSONCommand":"pi\\ng"})", "pi\\\\ng"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandNameLimits, SearchesStopAtAnEmbeddedNul) {
    const std::string frame("{\"x\":1}\0{\"JSONCommand\":\"ping\"}", 30);
    EXPECT_EQ(extractCommandName(frame.c_str(), static_cast<std::int32_t>(frame.size())), "");
}

TEST(CommandNameLimits, ANameStartingBeyondTheStatedLengthIsRefused) {
    const std::string frame = R"({"JSONCommand":"ping"})";
    EXPECT_EQ(extractCommandName(frame.c_str(), 16), "");
    EXPECT_EQ(extractCommandName(frame.c_str(), 17), "ping");
}

// ---- handleHostCommand ---------------------------------------------------

class Commands : public ::testing::Test {
protected:
    Commands()
        : executable(dir / "quorvane-chrome-plugin.exe") {
        storedAddonVersion.clear();
    }
    bool handle(const std::string& frame) {
        return handleHostCommand(host, frame.c_str(), static_cast<std::int32_t>(frame.size()));
    }
    std::vector<std::string> messages() const { return testing_support::messagesIn(streams.output); }

    testing_support::MemoryStreams streams;
    testing_support::TempDir dir;
    testing_support::FakeExecutablePath executable;
    HostContext host;
};

TEST_F(Commands, PingInAnyLetterCaseIsAnsweredWithPong) {
    for (const char* name : {"ping", "PING", "pInG"}) {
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
    *out << "flavour " << c.flavour << " " << c.frame;
}

class AddonVersion : public Commands, public ::testing::WithParamInterface<FlavourCase> {};

TEST_P(AddonVersion, SetsTheFlavourStoresTheFrameAndSendsNothing) {
    host.browserFlavour = 42;
    EXPECT_TRUE(handle(GetParam().frame));
    EXPECT_EQ(host.browserFlavour, GetParam().flavour);
    EXPECT_EQ(storedAddonVersion, GetParam().frame);
    EXPECT_TRUE(streams.output.empty());
    EXPECT_FALSE(host.terminateRequested);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AddonVersion,
    ::testing::Values(
        FlavourCase{R"({"JSONCommand":"setAddonVersion","browser":"Firefox","v":"3.1"})", 1},
        FlavourCase{R"({"JSONCommand":"setAddonVersion","browser":"Opera"})", 6},
        FlavourCase{R"({"JSONCommand":"setAddonVersion","a":"Firefox","b":"Opera"})", 6},
        FlavourCase{R"({"JSONCommand":"setAddonVersion","browser":"opera"})", 5},
        FlavourCase{R"({"JSONCommand":"SETADDONVERSION","v":"1"})", 5}),
    testing_support::PrintedCaseName());

TEST_F(Commands, AStoredVersionEndsAtTheFramesFirstNul) {
    const std::string frame("{\"JSONCommand\":\"setAddonVersion\"}\0tail", 38);
    EXPECT_TRUE(handle(frame));
    EXPECT_EQ(storedAddonVersion, "{\"JSONCommand\":\"setAddonVersion\"}");
}

TEST_F(Commands, OtherNamesAndFramesWithoutANameAreForTheLibrary) {
    for (const char* frame : {R"({"JSONCommand":"open"})", R"({"JSONCommand":""})",
                              R"({"JSONCommand": "ping"})", R"({"x":"ping"})",
                              R"({"JSONCommand":"pingpong"})"}) {
        EXPECT_FALSE(handle(frame)) << frame;
    }
    EXPECT_TRUE(streams.output.empty());
}

TEST_F(Commands, StatusMessageInsertsCodeAndTextUnescaped) {
    sendStatus(1, "Error \"x\"");
    EXPECT_EQ(messages(),
              std::vector<std::string>{"{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error \"x\"\"}"});
}

TEST_F(Commands, AFailedLibraryUpdateAnswersStatusOneAndEndsTheRun) {
    EXPECT_TRUE(handle(R"({"JSONCommand":"updateDLL"})"));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "{\"topic\":\"status\", \"code\":\"1\", \"data\":\"Error updating OLMEX.dll\"}"});
    EXPECT_TRUE(host.terminateRequested);
    const auto log = testing_support::logMessages(testing_support::readFile(dir / "native-quorvane.log"));
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"", "**** Error: updateDLL failed", "", "Closing..."}));
}

}  // namespace
