// readVersionString over any version block, as a tampered executable may
// carry it: no size the block declares is trusted beyond the bytes that are
// there, and what a lookup finds lies inside the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/version.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "platform/resource_blob.h"

using namespace quorvane;

namespace {

// Exactly the input's bytes, so that a read beyond them shows.
std::vector<unsigned char> block;

std::uint32_t blockSize(const char*) { return static_cast<std::uint32_t>(block.size()); }

bool readBlock(const char*, std::uint32_t size, void* out) {
    if (size != block.size()) return false;
    std::memcpy(out, block.data(), size);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::quietPlatform();
    platform::sys.fileVersionInfoSize = blockSize;
    platform::sys.fileVersionInfo = readBlock;
    block.assign(data, data + size);

    const std::string version = readVersionString("tampered.exe");
    const std::string bytes(block.begin(), block.end());
    if (bytes.find(version) == std::string::npos) __builtin_trap();

    for (const char* path : {"\\VarFileInfo\\Translation",
                             "\\StringFileInfo\\000004b0\\QuorvaneInternalVersion"}) {
        const void* value = nullptr;
        std::uint32_t length = 0;
        if (!platform::blob::queryVersionBlock(block.data(), block.size(), path, &value, &length))
            continue;
        const auto* at = static_cast<const unsigned char*>(value);
        if (at < block.data() || length > block.size() ||
            at + length > block.data() + block.size())
            __builtin_trap();
    }
    return 0;
}
