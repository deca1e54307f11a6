#include "channel/envelope_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/json_escape.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kEnvelopeHead[] = "{\"data\":\"";
constexpr char kEnvelopeTail[] = "\"}";
constexpr char kTerminator[] = "{\"data\":\"\"}";
constexpr std::size_t kHeadLength = sizeof kEnvelopeHead - 1;
constexpr std::size_t kTailLength = sizeof kEnvelopeTail - 1;
constexpr std::size_t kTerminatorLength = sizeof kTerminator - 1;

// The most escaped bytes one envelope may carry: the rest of its 1 MiB is the
// envelope's own text.
constexpr std::size_t kEscapedLimit = kMaxEnvelopeBody - kHeadLength - kTailLength;

// The length prefix, the largest envelope, and the terminator frame after it.
constexpr std::size_t kBufferSize = 4 + kMaxEnvelopeBody + 4 + kTerminatorLength;

bool outputFailed = false;

// The process's one envelope buffer. Allocated once; pages it never needs are
// never touched.
char* envelopeBuffer() {
    static const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    return buffer.get();
}

void writeOut(const char* bytes, std::size_t size) {
    if (outputFailed) return;
    if (!platform::sys.writeOutput(bytes, size)) outputFailed = true;
}

// What a byte of the message becomes inside an envelope (see
// json_escape.h): a control character, raw, makes the browsers' JSON readers
// drop the envelope (one) or the whole port (the other).
std::size_t escapedSize(char byte) { return jsonEscapedSize(static_cast<unsigned char>(byte)); }

char* writeEscaped(char byte, char* out) {
    return writeJsonEscaped(static_cast<unsigned char>(byte), out);
}

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Sixteen bytes at once: vector registers where the processor has them,
// plain words where it has not.
typedef signed char Bytes16 __attribute__((vector_size(16)));

// The position of the first byte among the 16 at `at` that does not stay as
// it is (see escapedSize), or 16 when there is none.
int firstEscaped(const char* at) {
    Bytes16 bytes;
    std::memcpy(&bytes, at, 16);
    // Taken as signed, the bytes from 128 on are negative, not control bytes.
    const Bytes16 found = (bytes == '"') | (bytes == '\\') | ((bytes >= 0) & (bytes < 0x20));
    std::uint64_t halves[2];
    std::memcpy(halves, &found, 16);
    if (halves[0]) return __builtin_ctzll(halves[0]) / 8;
    if (halves[1]) return 8 + __builtin_ctzll(halves[1]) / 8;
    return 16;
}

}  // namespace

EnvelopeWriter::EnvelopeWriter() : data_(envelopeBuffer() + 4 + kHeadLength) {}

void EnvelopeWriter::append(const char* text, std::size_t length) {
    while (length > 0) {
        if (full_) cutBefore(*text);
        std::size_t consumed = 0;
        escape(text, length, &consumed);
        text += consumed;
        length -= consumed;
    }
}

char* EnvelopeWriter::directRoom(std::size_t* messageRoom, std::size_t* escapedRoom) {
    if (full_ || source_ >= kEnvelopePieceSize || escaped_ >= kEscapedLimit) return nullptr;
    *messageRoom = kEnvelopePieceSize - source_;
    *escapedRoom = kEscapedLimit - escaped_;
    return data_ + escaped_;
}

void EnvelopeWriter::commitDirect(std::size_t escapedSize, std::size_t messageSize, const char* tail,
                                  std::size_t tailSize) {
    remember(tail, tailSize);
    source_ += messageSize;
    escaped_ += escapedSize;
}

void EnvelopeWriter::finish() {
    if (source_ > 0) {
        flush(true);
    } else {
        char* frame = envelopeBuffer();
        const auto length = static_cast<std::int32_t>(kTerminatorLength);
        std::memcpy(frame, &length, 4);
        std::memcpy(frame + 4, kTerminator, kTerminatorLength);
        writeOut(frame, 4 + kTerminatorLength);
    }
    source_ = escaped_ = lastCount_ = 0;
    full_ = false;
}

// Escapes as much of `text` as the current piece takes.
void EnvelopeWriter::escape(const char* text, std::size_t length, std::size_t* consumed) {
    const char* in = text;
    const char* const stop = text + std::min(length, kEnvelopePieceSize - source_);
    char* out = data_ + escaped_;
    char* const limit = data_ + kEscapedLimit;
    while (in < stop) {
        // Sixteen bytes at a time: those before the first one to escape are
        // copied as they are, and that one is escaped.
        if (stop - in >= 16 && limit - out >= 22) {
            std::memcpy(out, in, 16);
            const int plain = firstEscaped(in);
            in += plain;
            out += plain;
            if (plain == 16) continue;
            // Escaped bytes come in pairs in an escaped message (\" and \\).
            do {
                out = writeEscaped(*in++, out);
            } while (in < stop && takesBackslash(static_cast<unsigned char>(*in)) &&
                     limit - out >= 2);
            continue;
        }
        if (static_cast<std::size_t>(limit - out) < escapedSize(*in)) break;
        out = writeEscaped(*in++, out);
    }
    *consumed = static_cast<std::size_t>(in - text);
    remember(text, *consumed);
    source_ += *consumed;
    escaped_ = static_cast<std::size_t>(out - data_);
    full_ = in != text + length;
}

void EnvelopeWriter::remember(const char* bytes, std::size_t count) {
    if (count >= 3) {
        std::memcpy(last_, bytes + count - 3, 3);
        lastCount_ = 3;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (lastCount_ == 3) {
            last_[0] = last_[1];
            last_[1] = last_[2];
            lastCount_ = 2;
        }
        last_[lastCount_++] = bytes[i];
    }
}

// The piece is full and `next` is the message's next byte: moves the cut back
// so that the next piece starts on a character's first byte, sends the piece,
// and begins the next one with the bytes moved over.
void EnvelopeWriter::cutBefore(char next) {
    std::size_t moved = 0;
    while (moved < 3 && moved < lastCount_ && source_ - moved > 1 && isContinuationByte(next)) {
        next = last_[lastCount_ - 1 - moved];
        escaped_ -= escapedSize(next);
        ++moved;
    }
    char carried[3];
    std::memcpy(carried, last_ + lastCount_ - moved, moved);
    source_ -= moved;
    flush(false);
    source_ = escaped_ = lastCount_ = 0;
    full_ = false;
    std::size_t consumed = 0;
    if (moved > 0) escape(carried, moved, &consumed);
}

void EnvelopeWriter::flush(bool withTerminator) {
    char* frame = envelopeBuffer();
    const auto length = static_cast<std::int32_t>(kHeadLength + escaped_ + kTailLength);
    std::memcpy(frame, &length, 4);  // native byte order
    std::memcpy(frame + 4, kEnvelopeHead, kHeadLength);
    std::memcpy(data_ + escaped_, kEnvelopeTail, kTailLength);
    std::size_t size = 4 + static_cast<std::size_t>(length);
    if (withTerminator) {
        const auto terminatorLength = static_cast<std::int32_t>(kTerminatorLength);
        std::memcpy(frame + size, &terminatorLength, 4);
        std::memcpy(frame + size + 4, kTerminator, kTerminatorLength);
        size += 4 + kTerminatorLength;
    }
    writeOut(frame, size);
}

void resetOutputState() { outputFailed = false; }

}  // namespace quorvane
