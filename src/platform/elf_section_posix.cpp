// The ELF reader behind readElfSection: little-endian files of either class,
// read field by field at the offsets <elf.h> gives, whatever the machine's
// own byte order.
#include <elf.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/resource_blob.h"

namespace platform::blob {
namespace {

// Builds the value from the last byte down, so byte 0 ends up least significant: bytes 34 12 with
// size 2 give 0x1234. Sizes above 8 would shift the first bytes out.
std::uint64_t readLittleEndian(const unsigned char* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

// Where a field lies in a header or section entry.
struct Field {
    std::size_t offset;
    std::size_t size;
    std::uint64_t in(const unsigned char* bytes) const {
        return readLittleEndian(bytes + offset, size);
    }
};

// The sizes and the fields read from one ELF class.
struct Layout {
    std::size_t headerSize;
    Field sectionTable;
    Field entrySize;
    Field count;
    Field namesIndex;
    std::size_t sectionEntrySize;
    Field name;
    Field offset;
    Field size;
};

// Takes each field's offset and width from the <elf.h> structs, so one reader serves both classes.
// For example, e_shoff is 4 bytes wide in Elf32_Ehdr and 8 in Elf64_Ehdr.
template <typename Header, typename Section>
constexpr Layout layoutOf() {
    return Layout{sizeof(Header),
                  {offsetof(Header, e_shoff), sizeof(Header::e_shoff)},
                  {offsetof(Header, e_shentsize), sizeof(Header::e_shentsize)},
                  {offsetof(Header, e_shnum), sizeof(Header::e_shnum)},
                  {offsetof(Header, e_shstrndx), sizeof(Header::e_shstrndx)},
                  sizeof(Section),
                  {offsetof(Section, sh_name), sizeof(Section::sh_name)},
                  {offsetof(Section, sh_offset), sizeof(Section::sh_offset)},
                  {offsetof(Section, sh_size), sizeof(Section::sh_size)}};
}

constexpr Layout kElf32 = layoutOf<Elf32_Ehdr, Elf32_Shdr>();
constexpr Layout kElf64 = layoutOf<Elf64_Ehdr, Elf64_Shdr>();

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// True only when every one of the `size` bytes arrived; a short read at the end of the file counts
// as failure.
bool readAt(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t size) {
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, size, file) == size;
}

}  // namespace

bool readElfSection(const char* path, const char* name, std::string* bytes) {
    File file(std::fopen(path, "rb"));
    if (!file) return false;

    // Sized for the larger header. Only the 32-bit header's bytes are read first, so a short
    // 32-bit file is not refused before its class is known.
    unsigned char header[sizeof(Elf64_Ehdr)];
    if (!readAt(file.get(), 0, header, sizeof(Elf32_Ehdr))) return false;
    if (std::memcmp(header, ELFMAG, SELFMAG) != 0 || header[EI_DATA] != ELFDATA2LSB) return false;
    // Any class byte other than ELFCLASS64 is read with the 32-bit layout.
    const Layout& layout = header[EI_CLASS] == ELFCLASS64 ? kElf64 : kElf32;
    // The 64-bit header is longer, so it is read again in full before its later fields are used.
    if (&layout == &kElf64 && !readAt(file.get(), 0, header, sizeof(Elf64_Ehdr))) return false;

    const std::uint64_t sectionTable = layout.sectionTable.in(header);
    const auto entrySize = static_cast<unsigned>(layout.entrySize.in(header));
    const auto count = static_cast<unsigned>(layout.count.in(header));
    const auto namesIndex = static_cast<unsigned>(layout.namesIndex.in(header));
    // An entry size below the struct's would make each read of sectionEntrySize bytes run into the
    // next entry. The names index must name one of the `count` sections.
    if (sectionTable == 0 || namesIndex >= count || entrySize < layout.sectionEntrySize)
        return false;

    // Offset and size of section `index`.
    auto locate = [&](unsigned index, std::uint32_t* nameOffset, std::uint64_t* offset,
                      std::uint64_t* size) {
        unsigned char entry[sizeof(Elf64_Shdr)];
        if (!readAt(file.get(), sectionTable + std::uint64_t(index) * entrySize, entry,
                    layout.sectionEntrySize))
            return false;
        *nameOffset = static_cast<std::uint32_t>(layout.name.in(entry));
        *offset = layout.offset.in(entry);
        *size = layout.size.in(entry);
        return true;
    };

    std::uint32_t unused;
    std::uint64_t namesOffset, namesSize;
    // The section-name table is capped at 1 MiB (1 << 20 = 1048576 bytes) before it is allocated.
    if (!locate(namesIndex, &unused, &namesOffset, &namesSize) || namesSize > (1u << 20))
        return false;
    std::string names(namesSize, '\0');
    if (!readAt(file.get(), namesOffset, names.data(), names.size())) return false;

    const std::size_t wantedLength = std::strlen(name);
    for (unsigned i = 0; i < count; ++i) {
        std::uint32_t nameOffset;
        std::uint64_t offset, size;
        if (!locate(i, &nameOffset, &offset, &size)) return false;
        // The comparison covers wantedLength + 1 bytes, terminator included, so ".text" does not
        // match ".text.hot". A name that runs to the end of the table without a NUL compares as
        // shorter and is skipped.
        if (nameOffset >= names.size() || names.compare(nameOffset, wantedLength + 1,
                                                        std::string(name, wantedLength + 1)) != 0)
            continue;
        // The first section with the wanted name decides the result. Above 64 MiB (64 << 20) the
        // function fails instead of going on to look for a later section with that name.
        if (size > (64u << 20)) return false;
        bytes->assign(size, '\0');
        return readAt(file.get(), offset, bytes->data(), bytes->size());
    }
    // Reached only when no section carries the name.
    return false;
}

}  // namespace platform::blob
