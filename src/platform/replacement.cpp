/*
 * Writes a whole buffer to a file in chunks, and replaces a file's content through the platform
 * table's replacement calls in their required order: begin, write, then finish. Finishing is told
 * whether the write was whole, and the old content is removed at once.
 */
#include "platform/platform.h"

namespace platform {

bool writeAllChunks(std::intptr_t file, const void* data, std::size_t size, std::size_t* written) {
    const char* bytes = static_cast<const char*>(data);
    *written = 0;
    while (*written < size) {
        const long step = sys.writeChunk(file, bytes + *written, size - *written);
        // Nothing written of a non-zero size would be tried again for ever.
        if (step <= 0) return false;
        *written += static_cast<std::size_t>(step);
    }
    return true;
}

WriteResult replaceWithReplacement(const char* path, const void* data, std::size_t size,
                                   FileMode mode) {
    Replacement* file = sys.beginReplacement(path, mode);
    if (!file) return WriteResult{false, 0};
    std::size_t written = 0;
    const bool whole = sys.writeReplacement(file, data, size, &written);
    // A failed finish after a whole write reports zero bytes written; after a partial write it
    // keeps the partial count.
    if (!sys.finishReplacement(file, whole, OldContent::RemoveNow))
        return WriteResult{true, whole ? 0 : written};
    return WriteResult{true, written};
}

}  // namespace platform
