/*
 * Moves native-messaging frames over the standard streams. readFrame takes a 4-byte native-order
 * length and then that many bytes. sendToExtension wraps outgoing text in one or more
 * length-prefixed {"data":"..."} envelopes and ends with an empty-data terminator. Two flags
 * record a short read and a failed write; once a write fails, nothing more is written until
 * resetStreamStates clears both flags. prepareStandardStreams runs first so that no byte is
 * translated or held back in a stdio buffer.
 */
#include "host/framing.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

bool inputEnded = false;
bool outputFailed = false;

constexpr char kEnvelopeHead[] = "{\"data\":\"";
constexpr char kEnvelopeTail[] = "\"}";
constexpr char kTerminator[] = "{\"data\":\"\"}";
constexpr std::size_t kHeadLength = sizeof kEnvelopeHead - 1;
constexpr std::size_t kTailLength = sizeof kEnvelopeTail - 1;
constexpr std::size_t kTerminatorLength = sizeof kTerminator - 1;

// Reads exactly `size` bytes, or marks the input as ended.
bool readExactly(void* buffer, std::size_t size) {
    // Any short read, whether end of file or an error, ends the input for good: inputAtEnd then
    // reports it and the message loop stops.
    if (platform::sys.readInput(buffer, size) == size) return true;
    inputEnded = true;
    return false;
}

void appendLength(std::vector<char>& out, std::int32_t length) {
    char bytes[4];
    std::memcpy(bytes, &length, 4);  // native byte order
    out.insert(out.end(), bytes, bytes + 4);
}

void writeOut(const std::vector<char>& bytes) {
    if (outputFailed) return;
    // A failed write is not retried, and every later writeOut is skipped until resetStreamStates.
    if (!platform::sys.writeOutput(bytes.data(), bytes.size())) outputFailed = true;
}

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

bool isEscaped(char byte) { return byte == '\\' || byte == '"'; }

}  // namespace

void prepareStandardStreams() {
    platform::sys.setStandardStreamsBinary();
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

std::optional<IncomingFrame> readFrame() {
    std::int32_t length = 0;
    if (!readExactly(&length, sizeof length)) return std::nullopt;
    // A zero or negative length yields no frame, but it does not mark the input as ended.
    if (length <= 0) return std::nullopt;

    // One byte beyond the length holds a NUL so callers can use the text as a C string, though the
    // frame's own bytes may contain an earlier NUL.
    IncomingFrame frame{length, std::unique_ptr<char[]>(new char[std::size_t(length) + 1])};
    if (!readExactly(frame.text.get(), static_cast<std::size_t>(length))) return std::nullopt;
    frame.text[length] = '\0';
    return frame;
}

bool inputAtEnd() { return inputEnded; }

std::size_t envelopePieceLength(const char* message, std::size_t length, std::size_t offset,
                                std::size_t* escaped) {
    // Escaping may double a piece, and the browsers refuse an envelope over
    // 1 MiB, so the cut also comes early enough for the escaped piece to fit.
    constexpr std::size_t kEscapedLimit = kMaxEnvelopeBody - kHeadLength - kTailLength;
    const char* begin = message + offset;
    // A piece is at most kEnvelopePieceSize raw bytes. The loop counts each backslash or quote as
    // two bytes and stops before the escaped size would pass kEscapedLimit.
    const std::size_t most = std::min(length - offset, kEnvelopePieceSize);
    std::size_t piece = 0;
    std::size_t size = 0;
    for (; piece < most; ++piece) {
        const std::size_t step = isEscaped(begin[piece]) ? 2 : 1;
        if (size + step > kEscapedLimit) break;
        size += step;
    }
    // Browsers decode each envelope on its own, so a character split between
    // two of them would arrive as two replacement characters.
    if (offset + piece < length) {
        // The loop steps back over at most three continuation bytes, the most a UTF-8 character
        // has after its lead byte, and never shrinks the piece below one byte, so every call
        // advances. If begin[piece] is the third byte of a 3-byte character, two steps put the cut
        // before its lead byte.
        for (int moved = 0; moved < 3 && piece > 1 && isContinuationByte(begin[piece]); ++moved) {
            --piece;
            // Each byte dropped from the piece is taken off the escaped size by the same rule that
            // counted it.
            size -= isEscaped(begin[piece]) ? 2 : 1;
        }
    }
    *escaped = size;
    return piece;
}

void sendToExtension(const char* message) { sendToExtension(message, std::strlen(message)); }

void sendToExtension(const char* message, std::size_t length) {
    // One buffer holds the envelope being written; the last data envelope
    // and the terminator leave in one write.
    static std::vector<char> envelope;
    std::size_t offset = 0;
    while (offset < length) {
        std::size_t escaped = 0;
        const std::size_t piece = envelopePieceLength(message, length, offset, &escaped);
        const char* begin = message + offset;
        const char* end = begin + piece;

        envelope.clear();
        envelope.reserve(4 + kHeadLength + escaped + kTailLength + 4 + kTerminatorLength);
        // The length word counts the head, the escaped text and the tail, but not itself. The
        // piece a"b escapes to 4 bytes, giving 9 + 4 + 2 = 15.
        appendLength(envelope, static_cast<std::int32_t>(kHeadLength + escaped + kTailLength));
        envelope.insert(envelope.end(), kEnvelopeHead, kEnvelopeHead + kHeadLength);
        for (const char* at = begin; at != end;) {
            const char* run = at;
            while (at != end && *at != '\\' && *at != '"') ++at;
            envelope.insert(envelope.end(), run, at);
            if (at != end) {
                envelope.push_back('\\');
                envelope.push_back(*at++);
            }
        }
        envelope.insert(envelope.end(), kEnvelopeTail, kEnvelopeTail + kTailLength);
        offset += piece;
        // Every envelope but the last is written at once. The last stays in the buffer so the
        // terminator can be appended and both leave in one write.
        if (offset < length) writeOut(envelope);
    }
    // With empty input the loop never ran, so the static buffer may still hold the previous call's
    // last envelope; it is cleared and only the terminator goes out.
    if (length == 0) envelope.clear();
    appendLength(envelope, static_cast<std::int32_t>(kTerminatorLength));
    envelope.insert(envelope.end(), kTerminator, kTerminator + kTerminatorLength);
    writeOut(envelope);
}

void resetStreamStates() {
    inputEnded = false;
    outputFailed = false;
}
