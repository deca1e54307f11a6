#include "update/executable_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvane {

namespace {

constexpr std::size_t kStartSize = 64;  // the DOS header; the ELF header's first 64 bytes
constexpr std::size_t kPeOffsetAt = 0x3c;
constexpr unsigned char kPeSignature[] = {'P', 'E', 0, 0};
constexpr std::size_t kPeHeadSize = 24;  // the signature and the file header
constexpr std::size_t kPeMachineAt = 4;
constexpr std::size_t kPeCharacteristicsAt = 22;
constexpr std::uint16_t kPeExecutableImage = 0x0002;
constexpr std::uint16_t kPeDll = 0x2000;
constexpr unsigned char kElfMagic[] = {0x7f, 'E', 'L', 'F'};
constexpr std::size_t kElfClassAt = 4;
constexpr std::size_t kElfDataAt = 5;
constexpr unsigned char kElfLittleEndian = 1;
constexpr std::size_t kElfTypeAt = 16;
constexpr std::size_t kElfMachineAt = 18;
constexpr std::uint16_t kElfExecutable = 2;
constexpr std::uint16_t kElfSharedObject = 3;  // what a position-independent executable is
// Where the program header table is described: its offset, then the size and
// count of its entries, for the 32-bit and the 64-bit class.
constexpr std::size_t kElf32TableAt = 28, kElf32EntrySizeAt = 42, kElf32CountAt = 44;
constexpr std::size_t kElf64TableAt = 32, kElf64EntrySizeAt = 54, kElf64CountAt = 56;
constexpr std::uint32_t kElfInterpreterEntry = 3;  // PT_INTERP
// An executable names its interpreter among its first entries; a table
// larger than this is looked at only this far.
constexpr std::size_t kElfTableLimit = 4096;

std::uint16_t little16(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t little32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint64_t little64(const unsigned char* at) {
    return little32(at) | static_cast<std::uint64_t>(little32(at + 4)) << 32;
}

// Copies the bytes of `piece` (which starts at file offset `pieceAt`) that
// fall into the `rangeSize` bytes from file offset `rangeAt` on into `range`.
void copyOverlap(const unsigned char* piece, std::uint64_t pieceAt, std::size_t pieceSize,
                 std::uint64_t rangeAt, unsigned char* range, std::size_t rangeSize) {
    const std::uint64_t from = std::max(pieceAt, rangeAt);
    const std::uint64_t to = std::min(pieceAt + pieceSize, rangeAt + rangeSize);
    if (from < to)
        std::memcpy(range + (from - rangeAt), piece + (from - pieceAt), static_cast<std::size_t>(to - from));
}

// The header bytes that decide, gathered as the pieces pass: nothing of the
// file is held beyond them. Besides the first bytes, a PE image's file header
// and an ELF file's program header table lie wherever the first bytes say.
struct Header {
    platform::ExecutableFormat format;
    std::uint64_t seen = 0;
    unsigned char start[kStartSize] = {};
    bool locationKnown = false;
    std::uint64_t rangeAt = 0;
    std::size_t rangeSize = 0;
    unsigned char range[kElfTableLimit] = {};

    void feed(const unsigned char* bytes, std::size_t size) {
        copyOverlap(bytes, seen, size, 0, start, kStartSize);
        if (!locationKnown && seen + size >= kStartSize) {
            locate();
            locationKnown = true;
            copyOverlap(start, 0, kStartSize, rangeAt, range, rangeSize);
        }
        if (locationKnown) copyOverlap(bytes, seen, size, rangeAt, range, rangeSize);
        seen += size;
    }

    // Where the second range lies, once the first bytes are known.
    void locate() {
        if (format.kind == platform::ExecutableKind::Pe) {
            rangeAt = little32(start + kPeOffsetAt);
            rangeSize = kPeHeadSize;
            return;
        }
        const bool wide = format.elfClass == 2;
        rangeAt = wide ? little64(start + kElf64TableAt) : little32(start + kElf32TableAt);
        const std::size_t entrySize = little16(start + (wide ? kElf64EntrySizeAt : kElf32EntrySizeAt));
        const std::size_t count = little16(start + (wide ? kElf64CountAt : kElf32CountAt));
        rangeSize = std::min(entrySize * count, kElfTableLimit);
    }

    bool rangeSeen() const {
        return locationKnown && rangeAt <= seen && rangeSize <= seen - rangeAt;
    }

    // A DLL has the same headers as a program, but no browser can start it.
    bool isPe() const {
        const std::uint16_t characteristics = little16(range + kPeCharacteristicsAt);
        return start[0] == 'M' && start[1] == 'Z' && rangeSeen() &&
               std::memcmp(range, kPeSignature, sizeof kPeSignature) == 0 &&
               little16(range + kPeMachineAt) == format.machine &&
               (characteristics & kPeExecutableImage) && !(characteristics & kPeDll);
    }

    // A position-independent executable and a shared library share their
    // type; only the executable names an interpreter to start it.
    bool namesInterpreter() const {
        const bool wide = format.elfClass == 2;
        const std::size_t entrySize = little16(start + (wide ? kElf64EntrySizeAt : kElf32EntrySizeAt));
        if (entrySize < 4 || !rangeSeen()) return false;
        for (std::size_t at = 0; at + 4 <= rangeSize; at += entrySize)
            if (little32(range + at) == kElfInterpreterEntry) return true;
        return false;
    }

    bool isElf() const {
        const std::uint16_t type = little16(start + kElfTypeAt);
        return std::memcmp(start, kElfMagic, sizeof kElfMagic) == 0 &&
               start[kElfClassAt] == format.elfClass && start[kElfDataAt] == kElfLittleEndian &&
               (type == kElfExecutable || (type == kElfSharedObject && namesInterpreter())) &&
               little16(start + kElfMachineAt) == format.machine;
    }

    bool accepted() const {
        if (seen < kStartSize) return false;
        return format.kind == platform::ExecutableKind::Pe ? isPe() : isElf();
    }
};

}  // namespace

PayloadCheck executableCheck(const platform::ExecutableFormat& format) {
    auto header = std::make_shared<Header>();
    header->format = format;
    PayloadCheck check;
    check.feed = [header](const unsigned char* bytes, std::size_t size) { header->feed(bytes, size); };
    check.verdict = [header](const char*) {
        return header->accepted() ? std::string() : std::string(kNotAnExecutable);
    };
    return check;
}

}  // namespace quorvane
