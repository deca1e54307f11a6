// A whole host run over any input stream: frames, host commands and library
// frames, the latter handed to an in-process library that relays text and
// asks for pumps as each frame's bytes tell it (see fuzzing::fakeLibrary).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/host_commands.h"
#include "host/host_run.h"
#include "library/native_library.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::quietPlatform();
    fuzzing::fakeLibrary();
    const std::vector<std::uint8_t> stream = fuzzing::boundedStream(data, size);
    fuzzing::setInput(stream.data(), stream.size());

    HostContext host;
    runMessageLoop(host);
    releaseNativeLibrary(host);  // as leaving runHost does
    // Every load undone, no update left waiting, no library call left open.
    if (fuzzing::fakeLibraryLoads() != 0 || host.deferredUpdate || libraryCallDepth() != 0)
        __builtin_trap();
    // Whole characters in every envelope; the library's text arrives as UTF-8.
    std::string topic, text;
    for (const std::string& message : fuzzing::sentMessages(true))
        if (fuzzing::splitTopicMessage(message, &topic, &text) && !fuzzing::isValidUtf8(text))
            __builtin_trap();
    return 0;
}
