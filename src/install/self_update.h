// The host's updates: a new native library, a staged new executable, and the
// update on behalf of a parent process.
#pragma once

#include <cstdint>

#include "host/host_context.h"

// Results of stageNativeUpdate.
constexpr std::int32_t kStagedUpdateDone = 0;
constexpr std::int32_t kStagedUpdateNotWritten = 1;
constexpr std::int32_t kStagedUpdateManifestFailed = 4;

// Writes the library carried in an "updateDLL" frame over the library file,
// releasing a loaded library first. True when the file was written whole.
bool updateLibrary(HostContext& host, const char* text, std::int32_t length);

// Writes the executable carried in an "updateNative" frame beside the running
// one under its update name and points the manifest at it.
std::int32_t stageNativeUpdate(HostContext& host, const char* text, std::int32_t length);

// Waits for process `parentId` to end, then installs the running executable
// into the folder above its own.
void updateFromParent(std::int32_t parentId);
