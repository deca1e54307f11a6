#include "platform/resource_blob.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::blob {
namespace {

std::uint64_t readLittleEndian(const unsigned char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool readAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t size) {
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, size, file) == size;
}

bool asciiEqualIgnoringCase(const char* a, std::size_t aLength, const char* b) {
    for (std::size_t i = 0; i < aLength; ++i, ++b) {
        if (*b == '\0') return false;
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return *b == '\0';
}

}  // namespace

bool readElfSection(const char* path, const char* name, std::string* bytes) {
    File file(std::fopen(path, "rb"));
    if (!file) return false;

    unsigned char header[64];
    if (!readAt(file.get(), 0, header, 52)) return false;
    if (std::memcmp(header, "\x7f" "ELF", 4) != 0 || header[5] != 1) return false;
    const bool wide = header[4] == 2;  // ELFCLASS64
    if (wide && !readAt(file.get(), 0, header, 64)) return false;

    const std::uint64_t sectionTable = wide ? readLittleEndian(header + 0x28, 8)
                                            : readLittleEndian(header + 0x20, 4);
    const unsigned entrySize = static_cast<unsigned>(readLittleEndian(header + (wide ? 0x3A : 0x2E), 2));
    const unsigned count = static_cast<unsigned>(readLittleEndian(header + (wide ? 0x3C : 0x30), 2));
    const unsigned namesIndex = static_cast<unsigned>(readLittleEndian(header + (wide ? 0x3E : 0x32), 2));
    if (sectionTable == 0 || namesIndex >= count || entrySize < (wide ? 64u : 40u)) return false;

    // Offset and size of section `index`.
    auto locate = [&](unsigned index, std::uint32_t* nameOffset, std::uint64_t* offset,
                      std::uint64_t* size) {
        unsigned char entry[64];
        if (!readAt(file.get(), sectionTable + std::uint64_t(index) * entrySize, entry,
                    wide ? 64 : 40))
            return false;
        *nameOffset = static_cast<std::uint32_t>(readLittleEndian(entry, 4));
        *offset = wide ? readLittleEndian(entry + 0x18, 8) : readLittleEndian(entry + 0x10, 4);
        *size = wide ? readLittleEndian(entry + 0x20, 8) : readLittleEndian(entry + 0x14, 4);
        return true;
    };

    std::uint32_t unused;
    std::uint64_t namesOffset, namesSize;
    if (!locate(namesIndex, &unused, &namesOffset, &namesSize) || namesSize > (1u << 20))
        return false;
    std::string names(namesSize, '\0');
    if (!readAt(file.get(), namesOffset, names.data(), names.size())) return false;

    const std::size_t wantedLength = std::strlen(name);
    for (unsigned i = 0; i < count; ++i) {
        std::uint32_t nameOffset;
        std::uint64_t offset, size;
        if (!locate(i, &nameOffset, &offset, &size)) return false;
        if (nameOffset >= names.size() || names.compare(nameOffset, wantedLength + 1,
                                                        std::string(name, wantedLength + 1)) != 0)
            continue;
        if (size > (64u << 20)) return false;
        bytes->assign(size, '\0');
        return readAt(file.get(), offset, bytes->data(), bytes->size());
    }
    return false;
}

bool findEntry(const std::string& section, std::uint16_t type, std::uint16_t id,
               std::string* bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(section.data());
    const std::size_t size = section.size();
    if (size < 12 || std::memcmp(data, kMagic, 8) != 0) return false;
    std::uint32_t entries = static_cast<std::uint32_t>(readLittleEndian(data + 8, 4));
    std::size_t at = 12;
    while (entries-- > 0) {
        if (size - at < 8) return false;
        const auto entryType = static_cast<std::uint16_t>(readLittleEndian(data + at, 2));
        const auto entryId = static_cast<std::uint16_t>(readLittleEndian(data + at + 2, 2));
        const std::uint64_t entrySize = readLittleEndian(data + at + 4, 4);
        at += 8;
        if (entrySize > size - at) return false;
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
    if (size < kSizeField || size > blockSize) return false;
    std::uint64_t at = kSizeField;
    while (size - at >= 2) {
        const std::uint64_t pathLength = readLittleEndian(data + at, 2);
        at += 2;
        if (size - at < pathLength + 4) return false;
        const char* path = reinterpret_cast<const char*>(data + at);
        at += pathLength;
        const std::uint64_t valueLength = readLittleEndian(data + at, 4);
        at += 4;
        if (size - at < valueLength) return false;
        if (asciiEqualIgnoringCase(path, pathLength, subBlock)) {
            *value = data + at;
            *length = static_cast<std::uint32_t>(valueLength);
            return true;
        }
        at += valueLength;
    }
    return false;
}

}  // namespace platform::blob
