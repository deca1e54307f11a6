// hostCallback with standard input and output in memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "channel/framing.h"
#include "library/host_callback.h"
#include "library/library_events.h"
#include "library/native_library.h"
#include "nm_client.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

using namespace testing_support;
const QuorvaneChar16 kEscapes[] = {'a', '\\', 'b', '"', 'c', 0};

class Callback : public ::testing::Test {
protected:
    Callback()
        : executable_(dir / "quorvane-chrome-plugin.exe") {
        currentHost = &host;
    }
    ~Callback() override { currentHost = nullptr; }
    Messages messages() const { return messagesIn(streams.output); }
    static void pump() { hostCallback(QUORVANE_PUMP_TOPIC, nullptr); }
    std::vector<std::string> log() const {
        return logMessages(readFile(dir / "native-quorvane.log"));
    }

    MemoryStreams streams;
    TempDir dir;
    FakeExecutablePath executable_;
    HostContext host;
};

TEST_F(Callback, WithNoLibraryReadyNothingIsSentOrRead) {
    currentHost = nullptr;
    streams.input = nmclient::frame(kPing);
    hostCallback("topic", kEscapes);
    pump();
    EXPECT_EQ(streams.output, "");
    EXPECT_EQ(streams.peeks + streams.reads, 0);
}

TEST_F(Callback, ANullTopicIsIgnored) {
    hostCallback(nullptr, kEscapes);
    EXPECT_EQ(streams.output, "");
}

TEST_F(Callback, ATopicGoesOutAsOneMessage) {
    hostCallback("result", kEscapes);
    EXPECT_EQ(messages(), Messages{"{\"topic\":\"result\", \"data\":\"a\\\\b\\\"c\"}"});
}

// A long text is converted straight into the envelopes, escaped for them in
// the same pass: the bytes on standard output are exactly those of the
// message built whole and sent, cuts between envelopes included. Each text
// is long enough for several envelopes and repeats a pattern whose length
// puts every kind of character at a cut somewhere.
struct LongText {
    const char* name;
    std::u16string pattern;
};

void PrintTo(const LongText& c, std::ostream* out) { *out << c.name; }

class LongRelay : public Callback, public ::testing::WithParamInterface<LongText> {};

TEST_P(LongRelay, GoesOutAsTheMessageSentWhole) {
    const std::basic_string<QuorvaneChar16> pattern(GetParam().pattern.begin(), GetParam().pattern.end());
    std::basic_string<QuorvaneChar16> text;
    while (text.size() < 2500000) text += pattern;
    hostCallback("long", text.c_str());
    const std::string relayed = streams.output;
    streams.output.clear();
    std::size_t length = 0;
    const auto message = buildTopicMessage("long", text.c_str(), &length);
    sendToExtension(message.get(), length);
    EXPECT_GT(messagesIn(relayed).size(), 0u);
    EXPECT_TRUE(relayed == streams.output) << "the envelopes differ from those of the message sent whole";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LongRelay,
    ::testing::Values(LongText{"Ascii", u"plain text of 23 units "},
                      LongText{"QuotesAndBackslashes", u"a\\\"b\"\\\\c"},
                      LongText{"ControlCharacters", u"line\nbreak\ttab\x01"},
                      LongText{"MultiByteCharacters", u"\u00e9\u20ac\U0001F600x"},
                      LongText{"UnpairedSurrogates", std::u16string(u"a") + char16_t(0xD800) + u"bc" + char16_t(0xDC00)},
                      LongText{"Everything", std::u16string(u"\u00e9\"\\\x02\U0001F600 z") + char16_t(0xDBFF)}),
    PrintedCaseName());

TEST_F(Callback, TopicsDifferingFromThePumpTopicOnlyInCaseAreRelayed) {
    streams.input = nmclient::frame(kPing);
    for (const char* topic : {"_internalPumpmessage", "_INTERNALPUMPMESSAGE", "_internalPumpMessage "})
        hostCallback(topic, kEscapes);
    EXPECT_EQ(messages(), (Messages{"{\"topic\":\"_internalPumpmessage\", \"data\":\"a\\\\b\\\"c\"}",
                                    "{\"topic\":\"_INTERNALPUMPMESSAGE\", \"data\":\"a\\\\b\\\"c\"}",
                                    "{\"topic\":\"_internalPumpMessage \", \"data\":\"a\\\\b\\\"c\"}"}));
    EXPECT_EQ(streams.peeks + streams.reads, 0);
}

// Whatever fails inside the callback, the library's frames beneath it are
// never unwound: the one message is dropped and logged.
TEST_F(Callback, AFailureInsideIsLoggedAndNeverLeavesTheCallback) {
    struct FailureCase {
        const char* name;
        std::function<void(MemoryStreams&)> arm;
        bool pumping;
    };
    const std::vector<FailureCase> cases = {
        {"out of memory while writing", [](MemoryStreams& s) { s.beforeWrite = [] { throw std::bad_alloc(); }; }, false},
        {"any exception while writing", [](MemoryStreams& s) { s.beforeWrite = [] { throw 42; }; }, false},
        {"an exception while reading a pumped frame",
         [](MemoryStreams& s) { s.beforeRead = [] { throw std::runtime_error("read"); }; }, true},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        streams.output.clear();
        streams.input = nmclient::frame(kPing);
        streams.inputOffset = 0;
        const std::size_t logLines = log().size();
        failure.arm(streams);
        if (failure.pumping) pump();
        else hostCallback("result", kEscapes);
        streams.beforeWrite = nullptr;
        streams.beforeRead = nullptr;
        const auto lines = log();
        ASSERT_EQ(lines.size(), logLines + 3) << readFile(dir / "native-quorvane.log");
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"", "**** Error: library callback failed, message dropped", ""}));

        streams.output.clear();
        hostCallback("after", nullptr);
        EXPECT_EQ(messages(), Messages{"{\"topic\":\"after\", \"data\":\"\"}"}) << "later calls work";
    }
}

// A thread of the library's own never writes: what it sends is copied and
// waits for the host's thread, which sends it whole and in order, before
// anything the host's thread itself is asked to send. Its pump requests are
// logged and ignored, reading nothing.
TEST_F(Callback, ACallFromAnotherThreadWaitsForTheHostsThread) {
    openLibraryEvents();
    streams.input = nmclient::frame(kPing);
    std::thread library([] {
        std::basic_string<QuorvaneChar16> text(kEscapes);
        hostCallback("first", text.c_str());
        text.assign(text.size(), 'x');  // the library's text is its own again
        pump();
        hostCallback("second", nullptr);
    });
    library.join();
    EXPECT_EQ(streams.output, "");
    EXPECT_EQ(streams.peeks + streams.reads, 0);
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "", "**** Error: pump request from another thread of the library, ignored", ""}));

    hostCallback("third", nullptr);
    EXPECT_EQ(messages(), (Messages{"{\"topic\":\"first\", \"data\":\"a\\\\b\\\"c\"}",
                                    "{\"topic\":\"second\", \"data\":\"\"}",
                                    "{\"topic\":\"third\", \"data\":\"\"}"}));
}

// A thread that sends more than the queue holds waits for the host's thread
// to make room, and nothing is lost or reordered.
TEST_F(Callback, AFullQueueMakesTheLibrarysThreadWaitAndLosesNothing) {
    openLibraryEvents();
    const std::size_t count = kMaxQueuedEvents * 2 + 10;
    std::atomic<bool> done{false};
    std::thread library([&] {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string digits = std::to_string(i);
            const std::basic_string<QuorvaneChar16> text(digits.begin(), digits.end());
            hostCallback("n", text.c_str());
        }
        done = true;
    });
    // Only a bound on a failure: the thread is expected to be waiting soon.
    for (int i = 0; i < 20000 && threadsWaitingForEventRoom() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(threadsWaitingForEventRoom(), 1);
    EXPECT_FALSE(done);
    EXPECT_EQ(streams.output, "") << "nothing is written by the library's thread";
    while (!done) {
        sendLibraryEvents();
        std::this_thread::yield();
    }
    library.join();
    sendLibraryEvents();
    const Messages sent = messages();
    ASSERT_EQ(sent.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(sent[i], "{\"topic\":\"n\", \"data\":\"" + std::to_string(i) + "\"}");
}

// Before the library is ready and after its release, a call from another
// thread is dropped and logged; nothing waits to be sent.
TEST_F(Callback, ACallFromAnotherThreadWhileNoLibraryIsReadyIsDroppedAndLogged) {
    openLibraryEvents();
    closeLibraryEvents();
    std::thread library([] { hostCallback("late", kEscapes); });
    library.join();
    sendLibraryEvents();
    EXPECT_EQ(streams.output, "");
    EXPECT_EQ(log(), (std::vector<std::string>{
                         "",
                         "**** Error: library callback from another thread while no library is "
                         "ready, message dropped",
                         ""}));
}

struct PumpCase {
    const char* name;
    std::string waiting;
    std::function<void(HostContext&, MemoryStreams&)> arrange;
    Messages sent;
    int peeks;
    std::size_t left;  // bytes of input not read
};

void PrintTo(const PumpCase& c, std::ostream* out) { *out << c.name; }

class Pump : public Callback, public ::testing::WithParamInterface<PumpCase> {};

TEST_P(Pump, ProcessesAtMostOneWaitingFrameAndNeverWaits) {
    if (GetParam().arrange) GetParam().arrange(host, streams);
    const int readsBefore = streams.reads;
    streams.input = GetParam().waiting;
    pump();
    EXPECT_EQ(messages(), GetParam().sent);
    EXPECT_EQ(streams.peeks, GetParam().peeks);
    EXPECT_EQ(streams.input.size() - streams.inputOffset, GetParam().left);
    if (GetParam().left == streams.input.size()) {
        EXPECT_EQ(streams.reads, readsBefore) << "nothing read";
    }
}

const std::string kTwoPings = nmclient::frame(kPing) + nmclient::frame(kPing);

INSTANTIATE_TEST_SUITE_P(
    Situations, Pump,
    ::testing::Values(
        PumpCase{"TwoFramesWaiting", kTwoPings, nullptr, Messages{kPong}, 1,
                 nmclient::frame(kPing).size()},
        PumpCase{"NothingWaiting", "", nullptr, Messages{}, 1, 0},
        PumpCase{"InputCannotBePeeked", kTwoPings, [](HostContext&, MemoryStreams& s) { s.failPeeks = true; },
                 Messages{}, 1, kTwoPings.size()},
        PumpCase{"RunEnding", kTwoPings,
                 [](HostContext& host, MemoryStreams&) { host.terminateRequested = true; }, Messages{}, 0,
                 kTwoPings.size()},
        // A read that came up short has set the end-of-input state.
        PumpCase{"InputEnded", kTwoPings, [](HostContext&, MemoryStreams&) { readFrame(); }, Messages{}, 0,
                 kTwoPings.size()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
