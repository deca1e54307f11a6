/*
 * Reads two little-endian layouts held in memory: a section of entries found by type and id, and a
 * version block of name and value pairs. Both walks check every length against the bytes left
 * before stepping over it, and give up at the first length that does not fit.
 */
#include "platform/resource_blob.h"

#include <cstring>

#include "common/ascii.h"

namespace platform::blob {
namespace {

// The last byte is the most significant: {0x34, 0x12} with size 2 gives 0x1234.
std::uint64_t readLittleEndian(const unsigned char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

bool findEntry(const std::string& section, std::uint16_t type, std::uint16_t id,
               std::string* bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(section.data());
    const std::size_t size = section.size();
    // The section starts with 8 magic bytes and a 4-byte entry count. Each entry follows as a
    // 2-byte type, a 2-byte id and a 4-byte size, then its data.
    if (size < 12 || std::memcmp(data, kMagic, 8) != 0) return false;
    std::uint32_t entries = static_cast<std::uint32_t>(readLittleEndian(data + 8, 4));
    std::size_t at = 12;
    while (entries-- > 0) {
        // Because at never passes size, these subtractions cannot wrap around.
        if (size - at < 8) return false;
        const auto entryType = static_cast<std::uint16_t>(readLittleEndian(data + at, 2));
        const auto entryId = static_cast<std::uint16_t>(readLittleEndian(data + at + 2, 2));
        const std::uint64_t entrySize = readLittleEndian(data + at + 4, 4);
        at += 8;
        if (entrySize > size - at) return false;
        // The first matching entry is the one returned.
        if (entryType == type && entryId == id) {
            bytes->assign(section, at, entrySize);
            return true;
        }
        at += entrySize;
    }
    return false;
}

bool queryVersionBlock(const void* block, std::size_t blockSize, const char* subBlock,
                       const void** value, std::uint32_t* length) {
    constexpr std::size_t kSizeField = 4;
    if (!block || blockSize < kSizeField) return false;
    const auto* data = static_cast<const unsigned char*>(block);
    // A tampered executable may declare any size; only the bytes that are
    // there can be walked.
    const std::uint64_t size = readLittleEndian(data, kSizeField);
    // Bytes past the declared size are never walked.
    if (size < kSizeField || size > blockSize) return false;
    std::uint64_t at = kSizeField;
    // Each record holds a 2-byte name length, the name without a terminator, a 4-byte value
    // length, then the value.
    while (size - at >= 2) {
        const std::uint64_t pathLength = readLittleEndian(data + at, 2);
        at += 2;
        if (size - at < pathLength + 4) return false;
        const char* path = reinterpret_cast<const char*>(data + at);
        at += pathLength;
        const std::uint64_t valueLength = readLittleEndian(data + at, 4);
        at += 4;
        if (size - at < valueLength) return false;
        // The whole name must match, ignoring ASCII case, and the value is returned as a pointer
        // into block.
        if (std::strlen(subBlock) == pathLength &&
            quorvane::equalIgnoringAsciiCase(path, subBlock, pathLength)) {
            *value = data + at;
            *length = static_cast<std::uint32_t>(valueLength);
            return true;
        }
        at += valueLength;
    }
    return false;
}

}  // namespace platform::blob
