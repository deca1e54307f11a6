/*
 * Carries native-messaging frames over standard input and output. readFrame reads one
 * length-prefixed body through readExactly. readExactly latches inputEnded on any short read,
 * which inputAtEnd then reports. Each sendToExtension call gives one whole message to a fresh
 * EnvelopeWriter: append, then finish.
 */
#include "channel/framing.h"

#include <cstdio>
#include <cstring>

#include "channel/envelope_writer.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

bool inputEnded = false;

// Reads exactly `size` bytes, or marks the input as ended.
bool readExactly(void* buffer, std::size_t size) {
    // Any count other than `size` counts as the end of input, and the bytes already taken are
    // discarded.
    if (platform::sys.readInput(buffer, size) == size) return true;
    inputEnded = true;
    return false;
}

}  // namespace

void prepareStandardStreams() {
    platform::sys.setStandardStreamsBinary();
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

std::optional<IncomingFrame> readFrame() {
    std::int32_t length = 0;
    if (!readExactly(&length, sizeof length)) return std::nullopt;
    // The four length bytes are consumed even when the length is refused.
    if (length <= 0) return std::nullopt;

    // The extra byte holds a closing NUL so the body can be read as C text. The length is positive
    // here, so the size conversion cannot wrap.
    IncomingFrame frame{length, std::unique_ptr<char[]>(new char[std::size_t(length) + 1])};
    if (!readExactly(frame.text.get(), static_cast<std::size_t>(length))) return std::nullopt;
    frame.text[length] = '\0';
    return frame;
}

bool inputAtEnd() { return inputEnded; }

void sendToExtension(const char* message) { sendToExtension(message, std::strlen(message)); }

void sendToExtension(const char* message, std::size_t length) {
    EnvelopeWriter writer;
    writer.append(message, length);
    writer.finish();
}

void resetStreamStates() {
    inputEnded = false;
    resetOutputState();
}

}  // namespace quorvane
