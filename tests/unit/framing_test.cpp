/*
 * Tests how messages are framed for the extension and how frames are read. sendToExtension wraps a
 * message in length-prefixed `{"data":"..."}` envelopes, cutting long messages into pieces, and
 * ends with an empty terminator envelope. readFrame reads length-prefixed frames from standard
 * input. The Framing fixture captures everything written in MemoryStreams, and envelopes() splits
 * that output back apart with nmclient::EnvelopeReader, so tests can compare lengths and decoded
 * data. The parameterized Pieces cases check where long messages are cut, allowing for escape
 * growth and UTF-8 character boundaries. The last test checks that the platform's standard-output
 * write treats a write that takes nothing as a failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "channel/framing.h"
#include "nm_client.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace quorvane;

namespace {

class Framing : public ::testing::Test {
protected:
    const std::string& output() const { return streams.output; }
    // The envelopes of everything written, split at their length prefixes.
    std::vector<nmclient::Envelope> envelopes() const {
        nmclient::EnvelopeReader reader;
        reader.feed(output().data(), output().size());
        std::vector<nmclient::Envelope> list;
        while (auto envelope = reader.next()) list.push_back(*envelope);
        // Bytes left buffered after the last whole envelope mean the output ends partway through a
        // frame; this fails the test but still returns the envelopes found so far.
        EXPECT_EQ(reader.buffered(), 0u) << "a frame was cut short";
        return list;
    }

    // Holds the bytes written, the input to read with its offset, and the counters checked below;
    // gtest builds a fresh fixture for each test, so nothing carries over between tests.
    testing_support::MemoryStreams streams;
};

// The prefix is the int32 copied byte for byte in the machine's own order, because the tests
// compare it with the raw bytes written.
std::string bytesOfLength(std::int32_t length) {
    std::string bytes(4, '\0');
    std::memcpy(&bytes[0], &length, 4);
    return bytes;
}

// The terminator is an envelope with empty data; `{"data":""}` is 11 bytes, hence the prefix 11.
const std::string kTerminatorFrame = bytesOfLength(11) + "{\"data\":\"\"}";

TEST_F(Framing, PongGoesOutAsTheFiftyBytesOfOneEnvelopeAndTheTerminator) {
    sendToExtension("{\"topic\":\"pong\"}");
    // 0x1f is 31: the message `{"topic":"pong"}` is 16 bytes and grows to 20 once its 4 quotes are
    // escaped, plus 9 for `{"data":"` and 2 for `"}`. Adding 4 + 31 for this frame and 4 + 11 for
    // the terminator gives 50.
    const std::string expected = std::string("\x1f\x00\x00\x00", 4) +
                                 "{\"data\":\"{\\\"topic\\\":\\\"pong\\\"}\"}" + kTerminatorFrame;
    EXPECT_EQ(output(), expected);
    EXPECT_EQ(output().size(), 50u);
}

TEST_F(Framing, AnEmptyMessageIsTheTerminatorAlone) {
    // An empty message produces no data envelope, only the terminator, and that goes out in a
    // single write.
    sendToExtension("");
    EXPECT_EQ(output(), kTerminatorFrame);
    EXPECT_EQ(streams.writes, 1u);
}

TEST_F(Framing, EscapesBackslashesQuotesAndControlCharactersAndNothingElse) {
    // The message holds a backslash, a quote, LF, TAB and 0x01, which must be escaped. It also
    // holds '/', 0x7f and a two-byte UTF-8 character, which must pass through raw.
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

// gtest prints a case by its name rather than dumping a message that may be megabytes long.
void PrintTo(const PieceCase& c, std::ostream* out) { *out << c.name; }

class Pieces : public Framing, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(Pieces, CutsAtMost921600BytesPerEnvelope) {
    const PieceCase& c = GetParam();
    sendToExtension(c.message.c_str());
    const auto list = envelopes();
    std::vector<std::int32_t> lengths;
    std::string joined;
    for (const auto& envelope : list) {
        lengths.push_back(envelope.length);
        // A marker replaces undecodable data, so a malformed envelope makes the joined text differ
        // instead of throwing.
        joined += nmclient::envelopeData(envelope.body).value_or("<malformed>");
    }
    EXPECT_EQ(lengths, c.frameLengths);
    // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabyte-long strings.
    EXPECT_TRUE(joined == c.message) << "the pieces do not join to the message";
    // Each envelope and the last one with the terminator leave in one write.
    EXPECT_EQ(streams.writes, c.frameLengths.size() - 1);
}

// Each envelope carries at most this many message bytes (921600), and each adds 11 bytes around
// its data: 921600 + 11 = 921611.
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
    // The failure is remembered across calls: the writes count stays at zero even though writing
    // works again before the second message.
    streams.failWrites = true;
    sendToExtension("lost");
    streams.failWrites = false;
    sendToExtension("also lost");
    EXPECT_EQ(streams.writes, 0u);
}

// ---- Reading -----------------------------------------------------------------

TEST_F(Framing, ReadsAFrameWithItsNulAppended) {
    streams.input = bytesOfLength(5) + "hello";
    auto frame = readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->length, 5);
    // The text holds the length plus one bytes, ending in a NUL, so it can be used as a C string.
    EXPECT_EQ(std::string(frame->text.get(), 6), std::string("hello\0", 6));
    // A frame read in full does not set the end-of-input state.
    EXPECT_FALSE(inputAtEnd());
}

TEST_F(Framing, ANonPositiveLengthConsumesOnlyItsFourBytes) {
    // Lengths 0 and -7 each yield no frame and advance the offset by 4 only, so the frame after
    // them is still read.
    streams.input = bytesOfLength(0) + bytesOfLength(-7) + bytesOfLength(2) + "ok";
    EXPECT_FALSE(readFrame());
    EXPECT_EQ(streams.inputOffset, 4u);
    EXPECT_FALSE(readFrame());
    EXPECT_EQ(streams.inputOffset, 8u);
    auto frame = readFrame();
    ASSERT_TRUE(frame);
    EXPECT_STREQ(frame->text.get(), "ok");
    EXPECT_FALSE(inputAtEnd());
}

TEST_F(Framing, EndOfInputWithinTheLengthYieldsNoFrameAndStays) {
    // Only 2 of the 4 prefix bytes are present.
    streams.input = bytesOfLength(9).substr(0, 2);
    EXPECT_FALSE(readFrame());
    EXPECT_TRUE(inputAtEnd());
    // The end-of-input state persists: a second call also reads nothing.
    EXPECT_FALSE(readFrame());
    EXPECT_TRUE(inputAtEnd());
}

TEST_F(Framing, ABodyCutShortByTheEndOfInputIsDropped) {
    streams.input = bytesOfLength(10) + "short";
    EXPECT_FALSE(readFrame());
    EXPECT_TRUE(inputAtEnd());
}

TEST_F(Framing, ABodyThatCannotBeAllocatedRaisesBadAlloc) {
    // Runs only on 32-bit builds, where a body of 2^31 - 1 bytes cannot be allocated.
    if (sizeof(void*) > 4) GTEST_SKIP() << "2 GiB can be reserved on a 64-bit system";
    streams.input = bytesOfLength(0x7fffffff) + "0123456789";
    EXPECT_THROW(readFrame(), std::bad_alloc);
}

// The system's write to standard output, taking nothing of what it is given
// (counted; an error after many calls, so that a loop does not run for ever).
int emptyWrites = 0;
// Returns 0 on each of the first 99 calls; the 100th sets EIO and returns -1.
long writesNothing(std::intptr_t, const void*, std::size_t) {
    if (++emptyWrites < 100) return 0;
    errno = EIO;
    return -1;
}

TEST(StandardOutput, AWriteThatTakesNothingHasFailed) {
    emptyWrites = 0;
    platform::ScopedCall<decltype(platform::sys.writeChunk)> chunk(platform::sys.writeChunk,
                                                                  writesNothing);
    EXPECT_FALSE(platform::realCalls().writeOutput("\n", 1));
    // Exactly one call proves that writeOutput gives up at the first write that takes no bytes,
    // rather than looping until the error arrives.
    EXPECT_EQ(emptyWrites, 1) << "tried again after a write that took nothing";
}

}  // namespace
