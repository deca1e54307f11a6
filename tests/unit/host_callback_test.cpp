// hostCallback with standard input and output in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "host/framing.h"
#include "library/host_callback.h"
#include "library/native_library.h"
#include "nm_client.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using Messages = std::vector<std::string>;

const std::string kPing = R"({"JSONCommand":"ping"})";
const std::string kPong = "{\"topic\":\"pong\"}";

std::string output;
std::function<void()> beforeWrite;
bool captureWrite(const void* data, std::size_t size) {
    if (beforeWrite) beforeWrite();
    output.append(static_cast<const char*>(data), size);
    return true;
}

std::string input;
std::size_t inputOffset = 0;
int peeks = 0;
int reads = 0;
bool peekFails = false;
std::function<void()> beforeRead;
std::size_t feedInput(void* buffer, std::size_t size) {
    ++reads;
    if (beforeRead) beforeRead();
    const std::size_t n = std::min(size, input.size() - inputOffset);
    std::memcpy(buffer, input.data() + inputOffset, n);
    inputOffset += n;
    return n;
}
bool peekInput(std::uint32_t* available) {
    ++peeks;
    if (peekFails) return false;
    *available = static_cast<std::uint32_t>(input.size() - inputOffset);
    return true;
}

const QuorvaneChar16 kEscapes[] = {'a', '\\', 'b', '"', 'c', 0};

class Callback : public ::testing::Test {
protected:
    Callback()
        : write_(platform::sys.writeOutput, captureWrite),
          read_(platform::sys.readInput, feedInput),
          peek_(platform::sys.peekInput, peekInput),
          executable_(dir / "quorvane-chrome-plugin.exe") {
        output.clear();
        input.clear();
        inputOffset = 0;
        peeks = reads = 0;
        peekFails = false;
        beforeWrite = nullptr;
        beforeRead = nullptr;
        resetStreamStates();
        currentHost = &host;
    }
    ~Callback() override {
        currentHost = nullptr;
        beforeWrite = nullptr;
        beforeRead = nullptr;
        resetStreamStates();
    }
    static Messages messages() {
        nmclient::EnvelopeReader reader;
        reader.feed(output.data(), output.size());
        nmclient::MessageJoiner joiner;
        Messages list;
        while (auto envelope = reader.next())
            if (auto message = joiner.add(*envelope)) list.push_back(*message);
        return list;
    }
    static void pump() { hostCallback(QUORVANE_PUMP_TOPIC, nullptr); }
    std::vector<std::string> log() const {
        return logMessages(readFile(dir / "native-quorvane.log"));
    }

    platform::ScopedCall<decltype(platform::sys.writeOutput)> write_;
    platform::ScopedCall<decltype(platform::sys.readInput)> read_;
    platform::ScopedCall<decltype(platform::sys.peekInput)> peek_;
    TempDir dir;
    FakeExecutablePath executable_;
    HostContext host;
};

TEST_F(Callback, WithNoLibraryReadyNothingIsSentOrRead) {
    currentHost = nullptr;
    input = nmclient::frame(kPing);
    hostCallback("topic", kEscapes);
    pump();
    EXPECT_EQ(output, "");
    EXPECT_EQ(peeks + reads, 0);
}

TEST_F(Callback, ANullTopicIsIgnored) {
    hostCallback(nullptr, kEscapes);
    EXPECT_EQ(output, "");
}

TEST_F(Callback, ATopicGoesOutAsOneMessage) {
    hostCallback("result", kEscapes);
    EXPECT_EQ(messages(), Messages{"{\"topic\":\"result\", \"data\":\"a\\\\b\\\"c\"}"});
}

TEST_F(Callback, TopicsDifferingFromThePumpTopicOnlyInCaseAreRelayed) {
    input = nmclient::frame(kPing);
    for (const char* topic : {"_internalPumpmessage", "_INTERNALPUMPMESSAGE", "_internalPumpMessage "})
        hostCallback(topic, kEscapes);
    EXPECT_EQ(messages(), (Messages{"{\"topic\":\"_internalPumpmessage\", \"data\":\"a\\\\b\\\"c\"}",
                                    "{\"topic\":\"_INTERNALPUMPMESSAGE\", \"data\":\"a\\\\b\\\"c\"}",
                                    "{\"topic\":\"_internalPumpMessage \", \"data\":\"a\\\\b\\\"c\"}"}));
    EXPECT_EQ(peeks + reads, 0);
}

// Whatever fails inside the callback, the library's frames beneath it are
// never unwound: the one message is dropped and logged.
TEST_F(Callback, AFailureInsideIsLoggedAndNeverLeavesTheCallback) {
    struct FailureCase {
        const char* name;
        std::function<void()> arm;
        bool pumping;
    };
    const std::vector<FailureCase> cases = {
        {"out of memory while writing", [] { beforeWrite = [] { throw std::bad_alloc(); }; }, false},
        {"any exception while writing", [] { beforeWrite = [] { throw 42; }; }, false},
        {"an exception while reading a pumped frame",
         [] { beforeRead = [] { throw std::runtime_error("read"); }; }, true},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        output.clear();
        input = nmclient::frame(kPing);
        inputOffset = 0;
        const std::size_t logLines = log().size();
        failure.arm();
        if (failure.pumping) pump();
        else hostCallback("result", kEscapes);
        beforeWrite = nullptr;
        beforeRead = nullptr;
        const auto lines = log();
        ASSERT_EQ(lines.size(), logLines + 3) << readFile(dir / "native-quorvane.log");
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"", "**** Error: library callback failed, message dropped", ""}));

        output.clear();
        hostCallback("after", nullptr);
        EXPECT_EQ(messages(), Messages{"{\"topic\":\"after\", \"data\":\"\"}"}) << "later calls work";
    }
}

struct PumpCase {
    const char* name;
    std::string waiting;
    std::function<void(HostContext&)> arrange;
    Messages sent;
    int peeks;
    std::size_t left;  // bytes of input not read
};

void PrintTo(const PumpCase& c, std::ostream* out) { *out << c.name; }

class Pump : public Callback, public ::testing::WithParamInterface<PumpCase> {};

TEST_P(Pump, ProcessesAtMostOneWaitingFrameAndNeverWaits) {
    if (GetParam().arrange) GetParam().arrange(host);
    const int readsBefore = reads;
    input = GetParam().waiting;
    pump();
    EXPECT_EQ(messages(), GetParam().sent);
    EXPECT_EQ(peeks, GetParam().peeks);
    EXPECT_EQ(input.size() - inputOffset, GetParam().left);
    if (GetParam().left == input.size()) {
        EXPECT_EQ(reads, readsBefore) << "nothing read";
    }
}

const std::string kTwoPings = nmclient::frame(kPing) + nmclient::frame(kPing);

INSTANTIATE_TEST_SUITE_P(
    Situations, Pump,
    ::testing::Values(
        PumpCase{"TwoFramesWaiting", kTwoPings, nullptr, Messages{kPong}, 1,
                 nmclient::frame(kPing).size()},
        PumpCase{"NothingWaiting", "", nullptr, Messages{}, 1, 0},
        PumpCase{"InputCannotBePeeked", kTwoPings, [](HostContext&) { peekFails = true; },
                 Messages{}, 1, kTwoPings.size()},
        PumpCase{"RunEnding", kTwoPings,
                 [](HostContext& host) { host.terminateRequested = true; }, Messages{}, 0,
                 kTwoPings.size()},
        // A read that came up short has set the end-of-input state.
        PumpCase{"InputEnded", kTwoPings, [](HostContext&) { readFrame(); }, Messages{}, 0,
                 kTwoPings.size()}),
    [](const auto& info) { return info.param.name; });

}  // namespace
