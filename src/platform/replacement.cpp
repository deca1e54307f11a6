#include "platform/platform.h"

namespace platform {

WriteResult replaceWithReplacement(const char* path, const void* data, std::size_t size,
                                   FileMode mode) {
    Replacement* file = sys.beginReplacement(path, mode);
    if (!file) return WriteResult{false, 0};
    std::size_t written = 0;
    const bool whole = sys.writeReplacement(file, data, size, &written);
    if (!sys.finishReplacement(file, whole, OldContent::RemoveNow)) return WriteResult{true, whole ? 0 : written};
    return WriteResult{true, written};
}

}  // namespace platform
