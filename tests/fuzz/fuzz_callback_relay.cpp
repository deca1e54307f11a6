// hostCallback's relay over any topic and any UTF-16 text: the input's bytes
// up to its first NUL are the topic, the rest the text's units (two bytes
// each, little-endian; unpaired surrogates and all).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "host/host_run.h"
#include "library/host_callback.h"
#include "library/native_library.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::quietPlatform();
    installFramePump(processIncomingFrame);
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::string topic(bytes, strnlen(bytes, size));
    std::u16string payload;
    for (std::size_t at = topic.size() + 1; at + 2 <= size; at += 2) {
        const char16_t unit = static_cast<char16_t>(data[at] | data[at + 1] << 8);
        if (unit == 0) break;
        payload += unit;
    }

    HostContext host;
    currentHost = &host;
    hostCallback(topic.c_str(), payload.c_str());
    currentHost = nullptr;
    const auto messages = fuzzing::sentMessages(false);
    if (topic == QUORVANE_PUMP_TOPIC) {
        if (!messages.empty()) __builtin_trap();  // nothing waits, nothing is read or sent
        return 0;
    }
    // One message, whose escapes undo to the topic's bytes and to the text
    // as valid UTF-8 (U+FFFD for each unpaired surrogate).
    std::string sentTopic, sentText;
    if (messages.size() != 1 || !fuzzing::splitTopicMessage(messages[0], &sentTopic, &sentText) ||
        sentTopic != topic || sentText != fuzzing::referenceUtf8(payload) ||
        !fuzzing::isValidUtf8(sentText))
        __builtin_trap();
    return 0;
}
