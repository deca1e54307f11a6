// extractCommandName and handleHostCommand over any frame text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "host/host_commands.h"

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
    return 0;
}
