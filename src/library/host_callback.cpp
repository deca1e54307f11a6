#include "library/host_callback.h"

#include <cstdint>
#include <cstring>

#include "diag/log.h"
#include "host/framing.h"
#include "host/host_run.h"
#include "library/native_library.h"
#include "platform/platform.h"

namespace {

constexpr char kTopicHead[] = "{\"topic\":\"";
constexpr char kDataHead[] = "\", \"data\":\"";
constexpr char kMessageTail[] = "\"}";
constexpr char kCallbackFailed[] = "\n**** Error: library callback failed, message dropped\n";

constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

bool needsEscape(std::uint32_t unit) { return unit == '\\' || unit == '"'; }
bool isHighSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
std::uint32_t unitAt(const QuorvaneChar16* at) { return static_cast<std::uint16_t>(*at); }

std::size_t escapedTopicLength(const char* topic) {
    std::size_t length = 0;
    for (const char* at = topic; *at; ++at) length += needsEscape(static_cast<unsigned char>(*at)) ? 2 : 1;
    return length;
}

char* writeEscapedTopic(const char* topic, char* out) {
    for (const char* at = topic; *at; ++at) {
        if (needsEscape(static_cast<unsigned char>(*at))) *out++ = '\\';
        *out++ = *at;
    }
    return out;
}

// Escaping before or after the conversion gives the same bytes: backslash
// and double quote are ASCII, and no byte of a longer UTF-8 sequence is.
// Measuring and writing share one walk over the code points so that they
// cannot disagree; a payload of megabytes is read twice and copied once.
template <typename Sink>
void forEachEscapedCodePoint(const QuorvaneChar16* text, Sink&& sink) {
    for (const QuorvaneChar16* at = text; *at;) {
        std::uint32_t code = unitAt(at++);
        if (isHighSurrogate(code) && isLowSurrogate(unitAt(at))) {
            code = 0x10000 + ((code - 0xD800) << 10) + (unitAt(at++) - 0xDC00);
        } else if (isHighSurrogate(code) || isLowSurrogate(code)) {
            code = kReplacementCharacter;  // as the system's UTF-8 conversion does
        }
        if (needsEscape(code)) sink('\\');
        sink(code);
    }
}

std::size_t utf8Length(std::uint32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

char* writeUtf8(std::uint32_t code, char* out) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

char* append(char* out, const char* text, std::size_t length) {
    std::memcpy(out, text, length);
    return out + length;
}

void relay(const char* topic, const QuorvaneChar16* payload) {
    std::size_t length = 0;
    const std::unique_ptr<char[]> message = buildTopicMessage(topic, payload, &length);
    sendToExtension(message.get(), length);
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
    static const QuorvaneChar16 kEmpty[] = {0};
    if (!payload) payload = kEmpty;

    std::size_t payloadLength = 0;
    forEachEscapedCodePoint(payload, [&](std::uint32_t code) { payloadLength += utf8Length(code); });
    const std::size_t total = (sizeof kTopicHead - 1) + escapedTopicLength(topic) +
                              (sizeof kDataHead - 1) + payloadLength + (sizeof kMessageTail - 1);

    std::unique_ptr<char[]> message(new char[total + 1]);
    char* out = append(message.get(), kTopicHead, sizeof kTopicHead - 1);
    out = writeEscapedTopic(topic, out);
    out = append(out, kDataHead, sizeof kDataHead - 1);
    forEachEscapedCodePoint(payload, [&](std::uint32_t code) { out = writeUtf8(code, out); });
    out = append(out, kMessageTail, sizeof kMessageTail - 1);
    *out = '\0';
    *length = total;
    return message;
}

void QUORVANE_CALLBACK hostCallback(const char* topic, const QuorvaneChar16* payload) noexcept {
    HostContext* host = currentHost;
    if (!host || !topic) return;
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
