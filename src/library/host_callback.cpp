#include "library/host_callback.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "channel/envelope_writer.h"
#include "channel/framing.h"
#include "common/json_escape.h"
#include "diag/log.h"
#include "library/escaped_utf8.h"
#include "library/library_events.h"
#include "library/native_library.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

FramePump framePump = nullptr;

constexpr char kTopicHead[] = "{\"topic\":\"";
constexpr char kDataHead[] = "\", \"data\":\"";
constexpr char kMessageTail[] = "\"}";
constexpr char kCallbackFailed[] = "library callback failed, message dropped";
constexpr char kForeignPump[] = "pump request from another thread of the library, ignored";

// The host's one thread: the process's first, which also runs the static
// initialisers.
const std::thread::id hostThread = std::this_thread::get_id();

std::size_t escapedTopicLength(const char* topic) {
    std::size_t length = 0;
    for (const char* at = topic; *at; ++at)
        length += jsonEscapedSize(static_cast<unsigned char>(*at));
    return length;
}

char* writeEscapedTopic(const char* topic, char* out) {
    for (const char* at = topic; *at; ++at)
        out = writeJsonEscaped(static_cast<unsigned char>(*at), out);
    return out;
}

// Writes the topic message for `topic` and `payload` to `sink` in pieces:
// the payload is converted a chunk at a time, so that a text of any size
// needs no more memory than one chunk. Where the sink has room for it
// (directRoom), a chunk is converted straight into the sink's own buffer and
// escaped for it in the same pass.
template <typename Sink>
void writeTopicMessage(const char* topic, const QuorvaneChar16* payload, Sink& sink) {
    static const QuorvaneChar16 kEmpty[] = {0};
    if (!payload) payload = kEmpty;
    constexpr std::size_t kChunkUnits = 16384;
    // Below this, a chunk is not worth the sink's bookkeeping.
    constexpr std::size_t kLeastDirectUnits = 64;

    std::string head = kTopicHead;
    head.resize(head.size() + escapedTopicLength(topic));
    writeEscapedTopic(topic, &head[sizeof kTopicHead - 1]);
    head += kDataHead;
    sink.append(head.data(), head.size());

    static char chunk[kControlEscapeLength * (kChunkUnits + kUnitsPastLimit)];
    const QuorvaneChar16* at = payload;
    for (bool ended = false; !ended;) {
        std::size_t messageRoom = 0, escapedRoom = 0;
        char* room = sink.directRoom(&messageRoom, &escapedRoom);
        const std::size_t fits = std::min(messageRoom / kControlEscapeLength,
                                          escapedRoom / kMaxEscapedUnitSize);
        if (room && fits >= kLeastDirectUnits + kUnitsPastLimit) {
            const QuorvaneChar16* const begin = at;
            std::size_t added = 0;
            const char* end = writeEscapedUtf8<Escaping::Twice>(
                &at, std::min(kChunkUnits, fits - kUnitsPastLimit), room, &ended, &added);
            const auto written = static_cast<std::size_t>(end - room);
            char tail[3];
            sink.commitDirect(written, written - added, tail, lastEscapedBytes(begin, at, tail));
            continue;
        }
        std::size_t added = 0;
        const char* end = writeEscapedUtf8<Escaping::Once>(&at, kChunkUnits, chunk, &ended, &added);
        sink.append(chunk, static_cast<std::size_t>(end - chunk));
    }
    sink.append(kMessageTail, sizeof kMessageTail - 1);
}

struct StringSink {
    std::string text;
    void append(const char* bytes, std::size_t size) { text.append(bytes, size); }
    char* directRoom(std::size_t*, std::size_t*) { return nullptr; }
    void commitDirect(std::size_t, std::size_t, const char*, std::size_t) {}
};

void pumpOneFrame(HostContext& host) {
    if (host.terminateRequested) return;
    // A deferred update runs before any later frame is read.
    if (host.deferredUpdate) return;
    if (!framePump || inputAtEnd()) return;
    std::uint32_t available = 0;
    if (!platform::sys.peekInput(&available) || available == 0) return;
    framePump(host);
}

}  // namespace

void installFramePump(FramePump pump) { framePump = pump; }

void relayTopicMessage(const char* topic, const QuorvaneChar16* payload) {
    EnvelopeWriter writer;
    writeTopicMessage(topic, payload, writer);
    writer.finish();
}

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
    if (!topic) return;
    if (std::this_thread::get_id() != hostThread) {
        // Only the host's thread writes standard output and reads standard
        // input: a message waits for it, and a pump would read beside it.
        if (std::strcmp(topic, QUORVANE_PUMP_TOPIC) == 0) {
            try {
                writeErrorLog(kForeignPump);
            } catch (...) {
            }
            return;
        }
        queueLibraryEvent(topic, payload);
        return;
    }
    HostContext* host = currentHost;
    if (!host) return;
    // Every frame read beneath the library's code is read through this call,
    // however that code came to run (an entry, or a window procedure or timer
    // that the idle turn dispatched): counting here covers every way.
    LibraryCallback beneath;
    try {
        // What the library's other threads sent before this call goes out
        // first; an entry that waits for such a thread while it pumps also
        // makes room for it in the queue.
        sendLibraryEvents();
        if (std::strcmp(topic, QUORVANE_PUMP_TOPIC) == 0) {
            pumpOneFrame(*host);
        } else {
            relayTopicMessage(topic, payload);
        }
    } catch (...) {
        // Unwinding into the library's frames would end the process, or
        // worse; the one message is given up instead.
        try {
            writeErrorLog(kCallbackFailed);
        } catch (...) {
        }
    }
}

}  // namespace quorvane
