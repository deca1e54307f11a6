// A whole host run over any input stream: frames, host commands and library
// frames (the library cannot be loaded here, so those are dropped).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "host/host_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::quietPlatform();
    // A length that runs past the end of the input is cut short either way;
    // stating it as one byte past the end keeps the sanitizer from reserving
    // gigabytes for it, and the host sees the same stream of frames.
    std::vector<std::uint8_t> stream(data, data + size);
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        std::int32_t length;
        std::memcpy(&length, &stream[at], 4);
        at += 4;
        if (length <= 0) continue;
        const std::size_t rest = stream.size() - at;
        if (static_cast<std::size_t>(length) > rest) {
            length = static_cast<std::int32_t>(rest + 1);
            std::memcpy(&stream[at - 4], &length, 4);
        }
        at += static_cast<std::size_t>(length);
    }
    fuzzing::setInput(stream.data(), stream.size());
    HostContext host;
    runMessageLoop(host);
    return 0;
}
