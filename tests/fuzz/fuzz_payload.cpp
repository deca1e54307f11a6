// decodeBase64 and savePayloadToFile over any bytes, against a plain
// reference decoder: the input is both a bare payload and a frame's text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "install/payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::quietPlatform() + "/payload.bin";
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Three bytes out for every started group of four, exactly; well-formed
    // text decodes as the reference decodes it.
    std::unique_ptr<unsigned char[]> out(new unsigned char[(size + 3) / 4 * 3]);
    decodeBase64(out.get(), text.data(), static_cast<std::uint32_t>(size));
    const std::optional<std::string> reference = fuzzing::referenceBase64(text);
    if (isWellFormedBase64(text.data(), size) != reference.has_value()) __builtin_trap();
    if (reference && (decodedSize(text.data(), size) != reference->size() ||
                      std::memcmp(out.get(), reference->data(), reference->size()) != 0))
        __builtin_trap();

    // As a frame: the file holds the reference decoding of the frame's
    // payload, and is not written at all when that is not well-formed.
    std::remove(path.c_str());
    HostContext host;
    const bool saved = savePayloadToFile(host, path.c_str(), text.c_str(), std::int32_t(size));
    const std::optional<std::string> expected = fuzzing::referencePayload(text);
    if (saved != expected.has_value() || fuzzing::fileContent(path) != expected) __builtin_trap();
    return 0;
}
