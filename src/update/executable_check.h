// Whether a file sent as the new host executable can run here at all.
#pragma once

#include "platform/platform.h"
#include "update/payload.h"

namespace quorvane {

// The reason an executable check gives when it refuses.
constexpr char kNotAnExecutable[] = "not an executable for this system";

// A check that accepts only an executable of `format`: for a PE image, an
// "MZ" header whose e_lfanew (at offset 60) leads to "PE\0\0" followed by the
// format's machine and a file header that marks an executable image, not a
// DLL; for ELF, the magic, the format's class, little-endian data, the
// format's machine, and an executable type, or a shared-object type with an
// interpreter entry among its first program headers (a position-independent
// executable, not a shared library).
PayloadCheck executableCheck(const platform::ExecutableFormat& format);

}  // namespace quorvane
