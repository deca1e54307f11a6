#include "library/native_library.h"

#include "platform/platform.h"

HostContext* currentHost = nullptr;

namespace {
constexpr char kLibraryFileName[] = "OLMEX.dll";
}

std::string nativeLibraryPath() {
    const std::string executable = platform::sys.moduleFileName();
    if (executable.size() >= platform::kMaxPath) return std::string();
    const std::size_t separator = executable.rfind(platform::pathSeparator());
    const std::string folder =
        separator == std::string::npos ? std::string() : executable.substr(0, separator + 1);
    return folder + kLibraryFileName;
}

// Not built yet: the library is never made ready, so its frames are dropped.
bool initNativeLibrary(HostContext& host) { return host.libraryReady; }

void forwardToLibrary(std::int32_t, const char*) {}

void releaseNativeLibrary(HostContext& host) {
    host.libraryReady = false;
    currentHost = nullptr;
}
