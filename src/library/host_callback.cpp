#include "library/host_callback.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "common/json_escape.h"
#include "diag/log.h"
#include "host/envelope_writer.h"
#include "host/framing.h"
#include "host/host_run.h"
#include "library/native_library.h"
#include "platform/platform.h"

namespace {

constexpr char kTopicHead[] = "{\"topic\":\"";
constexpr char kDataHead[] = "\", \"data\":\"";
constexpr char kMessageTail[] = "\"}";
constexpr char kCallbackFailed[] = "\n**** Error: library callback failed, message dropped\n";
constexpr char kForeignThread[] =
    "\n**** Error: library callback from another thread, message dropped\n";

// The host's one thread: the process's first, which also runs the static
// initialisers.
const std::thread::id hostThread = std::this_thread::get_id();

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

bool needsEscape(std::uint32_t unit) { return unit == '\\' || unit == '"'; }
bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
std::uint32_t unitAt(const QuorvaneChar16* at) { return static_cast<std::uint16_t>(*at); }

std::size_t escapedTopicLength(const char* topic) {
    std::size_t length = 0;
    for (const char* at = topic; *at; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        length += needsEscape(byte) ? 2 : isControlCharacter(byte) ? kControlEscapeLength : 1;
    }
    return length;
}

char* writeEscapedTopic(const char* topic, char* out) {
    for (const char* at = topic; *at; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (isControlCharacter(byte)) {
            out = writeControlEscape(byte, out);
            continue;
        }
        if (needsEscape(byte)) *out++ = '\\';
        *out++ = *at;
    }
    return out;
}

// Eight UTF-16 units at once: vector registers where the processor has them,
// plain words where it has not.
typedef std::uint16_t Units8 __attribute__((vector_size(16)));
typedef unsigned char Bytes8 __attribute__((vector_size(8)));

// Writes the 8 units at `at` as 8 bytes (each unit cut to its low byte) and
// returns how many of them, from the first, were plain ASCII: neither
// outside ASCII, nor a control character, nor a backslash, nor a double
// quote.
int copyPlainAscii(const QuorvaneChar16* at, char* out) {
    Units8 units;
    std::memcpy(&units, at, 16);
    const Bytes8 bytes = __builtin_convertvector(units, Bytes8);
    std::memcpy(out, &bytes, 8);
    const Units8 special = (units > 0x7F) | (units < 0x20) | (units == '"') | (units == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &special, 16);
    if (halves[0]) return __builtin_ctzll(halves[0]) / 16;
    if (halves[1]) return 4 + __builtin_ctzll(halves[1]) / 16;
    return 8;
}

// Writes `count` units of UTF-16 text as escaped UTF-8. Escaping before or
// after the conversion gives the same bytes: backslash, double quote and the
// control characters are ASCII, and no byte of a longer UTF-8 sequence is.
// An unpaired surrogate becomes U+FFFD, as the system's UTF-8 conversion
// makes it. Writes at most 6 bytes per unit.
char* writeEscapedUtf8(const QuorvaneChar16* text, std::size_t count, char* out) {
    const QuorvaneChar16* at = text;
    const QuorvaneChar16* const end = text + count;
    while (at < end) {
        // Eight units at a time: the plain ASCII ones before the first that
        // needs more are copied as bytes, and that one is handled below.
        if (end - at >= 8) {
            const int plain = copyPlainAscii(at, out);
            at += plain;
            out += plain;
            if (plain == 8) continue;
        }
        std::uint32_t code = unitAt(at++);
        if (isControlCharacter(code)) {
            // Raw, it would make the message invalid JSON for the extension.
            out = writeControlEscape(code, out);
            continue;
        }
        if (code < 0x80) {
            // Without a branch on the escape: text full of quotes costs no
            // more than text without.
            *out = '\\';
            out += needsEscape(code);
            *out++ = static_cast<char>(code);
            continue;
        }
        if (code < 0x800) {
            *out++ = static_cast<char>(0xC0 | (code >> 6));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
            continue;
        }
        if (isHighSurrogate(code) && at < end && isLowSurrogate(unitAt(at))) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(at++) - 0xDC00);
            *out++ = static_cast<char>(0xF0 | (code >> 18));
            *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
            continue;
        }
        if (isHighSurrogate(code) || isLowSurrogate(code)) code = kReplacementCharacter;
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Writes the topic message for `topic` and `payload` to `sink` in pieces:
// the payload is converted a chunk at a time, so that a text of any size
// needs no more memory than one chunk.
template <typename Sink>
void writeTopicMessage(const char* topic, const QuorvaneChar16* payload, Sink& sink) {
    static const QuorvaneChar16 kEmpty[] = {0};
    if (!payload) payload = kEmpty;
    constexpr std::size_t kChunkUnits = 16384;

    std::string head = kTopicHead;
    head.resize(head.size() + escapedTopicLength(topic));
    writeEscapedTopic(topic, &head[sizeof kTopicHead - 1]);
    head += kDataHead;
    sink.append(head.data(), head.size());

    static char chunk[kControlEscapeLength * kChunkUnits];  // the most a unit becomes
    // Counted a chunk at a time, just before the chunk is converted: the
    // library's text is read from memory once, however long it is.
    const QuorvaneChar16* at = payload;
    for (;;) {
        std::size_t units = 0;
        // Four at a time; each test stops at the terminator before reading on.
        while (units + 4 <= kChunkUnits && at[units] && at[units + 1] && at[units + 2] &&
               at[units + 3])
            units += 4;
        while (units < kChunkUnits && at[units]) ++units;
        if (units == 0) break;
        // A surrogate pair is never split between two chunks.
        if (units == kChunkUnits && isHighSurrogate(unitAt(at + units - 1))) --units;
        const char* end = writeEscapedUtf8(at, units, chunk);
        sink.append(chunk, static_cast<std::size_t>(end - chunk));
        at += units;
    }
    sink.append(kMessageTail, sizeof kMessageTail - 1);
}

struct StringSink {
    std::string text;
    void append(const char* bytes, std::size_t size) { text.append(bytes, size); }
};

void relay(const char* topic, const QuorvaneChar16* payload) {
    EnvelopeWriter writer;
    writeTopicMessage(topic, payload, writer);
    writer.finish();
}

void pumpOneFrame(HostContext& host) {
    if (host.terminateRequested) return;
    // A deferred update runs before any later frame is read.
    if (host.deferredUpdate) return;
    if (inputAtEnd()) return;
    std::uint32_t available = 0;
    if (!platform::sys.peekInput(&available) || available == 0) return;
    processIncomingFrame(host);
}

}  // namespace

std::unique_ptr<char[]> buildTopicMessage(const char* topic, const QuorvaneChar16* payload,
                                          std::size_t* length) {
    StringSink sink;
    writeTopicMessage(topic, payload, sink);
    std::unique_ptr<char[]> message(new char[sink.text.size() + 1]);
    std::memcpy(message.get(), sink.text.c_str(), sink.text.size() + 1);
    *length = sink.text.size();
    return message;
}

void QUORVANE_CALLBACK hostCallback(const char* topic, const QuorvaneChar16* payload) noexcept {
    if (std::this_thread::get_id() != hostThread) {
        // Its envelopes would interleave with the host's own on standard
        // output, and a pump would read beside the host's own reads.
        try {
            writeLog(kForeignThread);
        } catch (...) {
        }
        return;
    }
    HostContext* host = currentHost;
    if (!host || !topic) return;
    // Every frame read beneath the library's code is read through this call,
    // however that code came to run (an entry, or a window procedure or timer
    // that the idle turn dispatched): counting here covers every way.
    LibraryCallback beneath;
    try {
        if (std::strcmp(topic, QUORVANE_PUMP_TOPIC) == 0) {
            pumpOneFrame(*host);
        } else {
            relay(topic, payload);
        }
    } catch (...) {
        // Unwinding into the library's frames would end the process, or
        // worse; the one message is given up instead.
        try {
            writeLog(kCallbackFailed);
        } catch (...) {
        }
    }
}
