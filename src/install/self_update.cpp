#include "install/self_update.h"

// Not built yet: both update commands fail without touching anything, and the
// parent update does nothing.

bool updateLibrary(HostContext&, const char*, std::int32_t) { return false; }

std::int32_t stageNativeUpdate(HostContext&, const char*, std::int32_t) {
    return kStagedUpdateNotWritten;
}

void updateFromParent(std::int32_t) {}
