// extractCommandName and handleHostCommand over any frame text, and the input
// as user text inside a frame, escaped as the extension's JSON writer does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/json_escape.h"
#include "fuzz_support.h"
#include "host/host_commands.h"

using namespace quorvane;

namespace {

std::string nameOf(const std::string& frame) {
    return extractCommandName(frame.c_str(), static_cast<std::int32_t>(frame.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::quietPlatform();
    // A frame as the reader hands it on: the body and a NUL after it.
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (size) std::memcpy(text.get(), data, size);
    text[size] = '\0';
    const auto length = static_cast<std::int32_t>(size);

    const std::string name = extractCommandName(text.get(), length);
    if (name.size() >= 260 || name.find('"') != std::string::npos) __builtin_trap();

    HostContext host;
    const bool handled = handleHostCommand(host, text.get(), length);
    if (!handled && host.terminateRequested) __builtin_trap();
    // Whatever it answered reaches the browser as well-formed envelopes.
    fuzzing::sentMessages(true);

    // User text is never a command, wherever it stands, and never hides one
    // that is an outer member.
    std::string escaped;
    for (std::size_t i = 0; i < size; ++i) {
        char bytes[kControlEscapeLength];
        escaped.append(bytes, writeJsonEscaped(data[i], bytes));
    }
    const std::string value = "\"" + escaped + "\"";
    if (!nameOf("{\"text\":" + value + "}").empty()) __builtin_trap();
    if (!nameOf("{" + value + ":{\"JSONCommand\":\"ping\"},\"list\":[" + value + "]}").empty())
        __builtin_trap();
    if (nameOf("{\"text\":" + value + ",\"JSONCommand\":\"ping\"}") != "ping") __builtin_trap();
    if (nameOf("{\"JSONCommand\":\"ping\"," + value + ":" + value + "}") != "ping") __builtin_trap();
    return 0;
}
