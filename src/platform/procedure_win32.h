// Functions looked up in a loaded Windows module.
#pragma once

#include <windows.h>

#include <cstring>

namespace platform {

// The function `name` of `module` (null when either is missing), converted
// from GetProcAddress's type without a cast between unrelated function types.
template <typename Fn>
Fn procedure(HMODULE module, const char* name) {
    FARPROC found = module ? GetProcAddress(module, name) : nullptr;
    Fn result = nullptr;
    static_assert(sizeof result == sizeof found, "function pointers differ in size");
    std::memcpy(&result, &found, sizeof result);
    return result;
}

}  // namespace platform
