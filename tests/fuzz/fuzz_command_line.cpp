// classifyCommandLine over any words: the input split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/run_modes.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words(1);
    for (std::size_t i = 0; i < size && words.size() <= 6; ++i) {
        if (data[i] == 0) words.emplace_back();
        else words.back() += static_cast<char>(data[i]);
    }
    // The first byte of the input chooses whether word 0 is there at all.
    const bool none = size > 0 && data[0] == 0xff;
    std::vector<const char*> pointers;
    for (const std::string& word : words) pointers.push_back(word.c_str());
    const std::int32_t count = none ? 0 : static_cast<std::int32_t>(pointers.size());
    const RunMode mode = classifyCommandLine(count, pointers.data());
    if (mode < RunMode::DryRun || mode > RunMode::Check) __builtin_trap();
    return 0;
}
