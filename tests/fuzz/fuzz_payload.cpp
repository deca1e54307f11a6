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

    // Three bytes for every started group of four, exactly; well-formed
    // text decodes as the reference does.
    std::unique_ptr<unsigned char[]> out(new unsigned char[(size + 3) / 4 * 3]);
    decodeBase64(out.get(), text.data(), static_cast<std::uint32_t>(size));
    const std::optional<std::string> reference = fuzzing::referenceBase64(text);
    if (isWellFormedBase64(text.data(), size) != reference.has_value()) __builtin_trap();
    if (reference && (decodedSize(text.data(), size) != reference->size() ||
                      std::memcmp(out.get(), reference->data(), reference->size()) != 0))
        __builtin_trap();

    // As a frame: its payload runs from the first "data":" to the last quote
    // (before any NUL) and is written exactly when it is well-formed.
    std::remove(path.c_str());
    HostContext host;
    const bool saved = savePayloadToFile(host, path.c_str(), text.c_str(), std::int32_t(size));
    const char* key = std::strstr(text.c_str(), "\"data\":\"");
    const char* closing = key ? std::strrchr(key + 8, '"') : nullptr;
    std::optional<std::string> expected;
    if (closing && key + 8 < text.c_str() + size && closing - (key + 8) >= 4)
        expected = fuzzing::referenceBase64(std::string(key + 8, closing));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::string written(size, '\0');
    if (file) written.resize(std::fread(&written[0], 1, written.size(), file)), std::fclose(file);
    if (saved != expected.has_value() || saved != (file != nullptr) || (saved && written != *expected))
        __builtin_trap();
    return 0;
}
