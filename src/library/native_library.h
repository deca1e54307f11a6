// The bridge to the maker's native library "OLMEX.dll" beside the executable.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_context.h"

// The host whose library is ready; null while none is.
extern HostContext* currentHost;

// The executable's folder followed by "OLMEX.dll"; empty when the executable's
// path does not fit the 260-character path buffer.
std::string nativeLibraryPath();

// Makes the library ready for `host` if it is not, replaying the stored
// add-on version to it; returns the new `libraryReady`.
bool initNativeLibrary(HostContext& host);

// Hands one frame to the library's message entry.
void forwardToLibrary(std::int32_t length, const char* text);

// Shuts the library down and unloads it, if it is ready.
void releaseNativeLibrary(HostContext& host);
