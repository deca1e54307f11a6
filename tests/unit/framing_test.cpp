#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/framing.h"
#include "nm_client.h"
#include "platform/platform.h"

namespace {

// Standard output and input replaced by memory.
std::vector<std::string> writes;
bool failWrites = false;
bool captureWrite(const void* data, std::size_t size) {
    if (failWrites) return false;
    writes.emplace_back(static_cast<const char*>(data), size);
    return true;
}

std::string input;
std::size_t inputOffset = 0;
std::size_t feedInput(void* buffer, std::size_t size) {
    const std::size_t n = std::min(size, input.size() - inputOffset);
    std::memcpy(buffer, input.data() + inputOffset, n);
    inputOffset += n;
    return n;
}

class Framing : public ::testing::Test {
protected:
    Framing()
        : write_(platform::sys.writeOutput, captureWrite), read_(platform::sys.readInput, feedInput) {
        writes.clear();
        failWrites = false;
        input.clear();
        inputOffset = 0;
        resetStreamStates();
    }
    ~Framing() override { resetStreamStates(); }

    static std::string output() {
        std::string all;
        for (const std::string& w : writes) all += w;
        return all;
    }
    // The envelopes of everything written, split at their length prefixes.
    static std::vector<nmclient::Envelope> envelopes() {
        nmclient::EnvelopeReader reader;
        const std::string all = output();
        reader.feed(all.data(), all.size());
        std::vector<nmclient::Envelope> list;
        while (auto envelope = reader.next()) list.push_back(*envelope);
        EXPECT_EQ(reader.buffered(), 0u) << "a frame was cut short";
        return list;
    }

    platform::ScopedCall<decltype(platform::sys.writeOutput)> write_;
    platform::ScopedCall<decltype(platform::sys.readInput)> read_;
};

std::string bytesOfLength(std::int32_t length) {
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &length, 4);
    return bytes;
}

const std::string kTerminatorFrame = bytesOfLength(11) + "{\"data\":\"\"}";

TEST_F(Framing, PongGoesOutAsTheFiftyBytesOfOneEnvelopeAndTheTerminator) {
    sendToExtension("{\"topic\":\"pong\"}");
    const std::string expected = std::string("\x1f\x00\x00\x00", 4) +
                                 "{\"data\":\"{\\\"topic\\\":\\\"pong\\\"}\"}" + kTerminatorFrame;
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(output().size(), 50u);
}

TEST_F(Framing, AnEmptyMessageIsTheTerminatorAlone) {
    sendToExtension("");
    EXPECT_EQ(output(), kTerminatorFrame);
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(Framing, EscapesBackslashesQuotesAndControlCharactersAndNothingElse) {
    const std::string message = "a\\\"b\n\t\x01/\x7f\xc3\xa9";
    sendToExtension(message.c_str());
    const auto list = envelopes();
    ASSERT_EQ(list.size(), 2u);
    // Control characters as \u00XX: browsers refuse them raw in a string.
    EXPECT_EQ(list[0].body, "{\"data\":\"a\\\\\\\"b\\u000a\\u0009\\u0001/\x7f\xc3\xa9\"}");
    EXPECT_EQ(nmclient::envelopeData(list[0].body), message) << "the browser reads back the message";
}

struct PieceCase {
    std::string name;
    std::string message;
    std::vector<std::int32_t> frameLengths;  // data envelopes, then the terminator's 11
};

class Pieces : public Framing, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(Pieces, CutsAtMost921600BytesPerEnvelope) {
    const PieceCase& c = GetParam();
    sendToExtension(c.message.c_str());
    const auto list = envelopes();
    std::vector<std::int32_t> lengths;
    std::string joined;
    for (const auto& envelope : list) {
        lengths.push_back(envelope.length);
        joined += nmclient::envelopeData(envelope.body).value_or("<malformed>");
    }
    EXPECT_EQ(lengths, c.frameLengths);
    EXPECT_TRUE(joined == c.message) << "the pieces do not join to the message";
    // Each envelope and the last one with the terminator leave in one write.
    EXPECT_EQ(writes.size(), c.frameLengths.size() - 1);
}

const std::size_t kPiece = kEnvelopePieceSize;

INSTANTIATE_TEST_SUITE_P(
    Messages, Pieces,
    ::testing::Values(
        PieceCase{"Exactly921600", std::string(kPiece, 'a'), {921611, 11}},
        PieceCase{"OneMore", std::string(kPiece + 1, 'a'), {921611, 12, 11}},
        PieceCase{"TwoWhole", std::string(2 * kPiece, 'a'), {921611, 921611, 11}},
        // Escaping doubles quotes; an envelope never outgrows the browsers' 1 MiB.
        PieceCase{"AllQuotes", std::string(kPiece, '"'), {1048575, 794647, 11}},
        PieceCase{"QuotesUpToTheLimitThenACharacter",
                  std::string(524282, '"') + "\xe2\x82\xac" + "z", {1048575, 15, 11}},
        PieceCase{"BackslashesAndText", std::string(600000, '\\') + std::string(400000, 'x'),
                  {1048575, 551447, 11}},
        PieceCase{"AllLineFeeds", std::string(kPiece, '\n'),
                  {1048571, 1048571, 1048571, 1048571, 1048571, 286811, 11}},
        // A character that would straddle the cut goes whole into the next piece.
        PieceCase{"TwoByteCharacterAtTheCut", std::string(kPiece - 1, 'a') + "\xc3\xa9" + "z",
                  {921610, 14, 11}},
        PieceCase{"ThreeByteCharacterAtTheCut", std::string(kPiece - 2, 'a') + "\xe2\x82\xac",
                  {921609, 14, 11}},
        PieceCase{"FourByteCharacterAtTheCut", std::string(kPiece - 1, 'a') + "\xf0\x9f\x98\x80",
                  {921610, 15, 11}},
        PieceCase{"CharacterEndingAtTheCut", std::string(kPiece - 2, 'a') + "\xc3\xa9" + "z",
                  {921611, 12, 11}},
        // Stray continuation bytes: the cut moves back over three at most.
        PieceCase{"MoreThanThreeContinuationBytes",
                  std::string(kPiece - 2, 'a') + std::string(6, '\x80'), {921608, 18, 11}}),
    [](const auto& info) { return info.param.name; });

TEST_F(Framing, AfterAFailedWriteNothingMoreIsWritten) {
    failWrites = true;
    sendToExtension("lost");
    failWrites = false;
    sendToExtension("also lost");
    EXPECT_TRUE(writes.empty());
}

// ---- Reading -----------------------------------------------------------------

TEST_F(Framing, ReadsAFrameWithItsNulAppended) {
    input = bytesOfLength(5) + "hello";
    auto frame = readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->length, 5);
    EXPECT_EQ(std::string(frame->text.get(), 6), std::string("hello\0", 6));
    EXPECT_FALSE(inputAtEnd());
}

TEST_F(Framing, ANonPositiveLengthConsumesOnlyItsFourBytes) {
    input = bytesOfLength(0) + bytesOfLength(-7) + bytesOfLength(2) + "ok";
    EXPECT_FALSE(readFrame());
    EXPECT_EQ(inputOffset, 4u);
    EXPECT_FALSE(readFrame());
    EXPECT_EQ(inputOffset, 8u);
    auto frame = readFrame();
    ASSERT_TRUE(frame);
    EXPECT_STREQ(frame->text.get(), "ok");
    EXPECT_FALSE(inputAtEnd());
}

TEST_F(Framing, EndOfInputWithinTheLengthYieldsNoFrameAndStays) {
    input = bytesOfLength(9).substr(0, 2);
    EXPECT_FALSE(readFrame());
    EXPECT_TRUE(inputAtEnd());
    EXPECT_FALSE(readFrame());
    EXPECT_TRUE(inputAtEnd());
}

TEST_F(Framing, ABodyCutShortByTheEndOfInputIsDropped) {
    input = bytesOfLength(10) + "short";
    EXPECT_FALSE(readFrame());
    EXPECT_TRUE(inputAtEnd());
}

TEST_F(Framing, ABodyThatCannotBeAllocatedRaisesBadAlloc) {
    if (sizeof(void*) > 4) GTEST_SKIP() << "2 GiB can be reserved on a 64-bit system";
    input = bytesOfLength(0x7fffffff) + "0123456789";
    EXPECT_THROW(readFrame(), std::bad_alloc);
}

}  // namespace
