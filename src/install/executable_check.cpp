/*
 * Checks, while a payload streams past in pieces, that its header marks an executable of the
 * expected format and machine. executableCheck makes one Header shared by the two callbacks it
 * returns. feed must get the pieces in file order, because each piece is placed by the running
 * count of bytes seen. verdict, asked afterwards, gives an empty string for an accepted file and
 * kNotAnExecutable otherwise.
 */
#include "install/executable_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kStartSize = 64;  // the DOS header; the ELF header's first 64 bytes
constexpr std::size_t kPeOffsetAt = 0x3c;
constexpr unsigned char kPeSignature[] = {'P', 'E', 0, 0};
constexpr std::size_t kPeHeadSize = 6;  // the signature and the machine
constexpr unsigned char kElfMagic[] = {0x7f, 'E', 'L', 'F'};
constexpr std::size_t kElfClassAt = 4;
constexpr std::size_t kElfDataAt = 5;
constexpr unsigned char kElfLittleEndian = 1;
constexpr std::size_t kElfTypeAt = 16;
constexpr std::size_t kElfMachineAt = 18;
constexpr std::uint16_t kElfExecutable = 2;
constexpr std::uint16_t kElfSharedObject = 3;  // what a position-independent executable is

std::uint16_t little16(const unsigned char* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t little32(const unsigned char* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Copies the bytes of `piece` (which starts at file offset `pieceAt`) that
// fall into the `rangeSize` bytes from file offset `rangeAt` on into `range`.
void copyOverlap(const unsigned char* piece, std::uint64_t pieceAt, std::size_t pieceSize,
                 std::uint64_t rangeAt, unsigned char* range, std::size_t rangeSize) {
    // Example: a 10-byte piece at offset 60 against the range 0..64 gives from 60 and to 64, so
    // piece bytes 0..3 go to range bytes 60..63.
    const std::uint64_t from = std::max(pieceAt, rangeAt);
    const std::uint64_t to = std::min(pieceAt + pieceSize, rangeAt + rangeSize);
    if (from < to)
        std::memcpy(range + (from - rangeAt), piece + (from - pieceAt), static_cast<std::size_t>(to - from));
}

// The header bytes that decide, gathered as the pieces pass: nothing of the
// file is held beyond them.
struct Header {
    platform::ExecutableFormat format;
    std::uint64_t seen = 0;
    unsigned char start[kStartSize] = {};
    bool peOffsetKnown = false;
    std::uint64_t peOffset = 0;
    unsigned char peHead[kPeHeadSize] = {};

    void feed(const unsigned char* bytes, std::size_t size) {
        copyOverlap(bytes, seen, size, 0, start, kStartSize);
        if (format.kind == platform::ExecutableKind::Pe) {
            // The PE offset is read once, when the first 64 bytes are all in. Head bytes lying
            // below offset 64 came in earlier pieces, so they are taken from start.
            if (!peOffsetKnown && seen + size >= kStartSize) {
                peOffset = little32(start + kPeOffsetAt);
                peOffsetKnown = true;
                copyOverlap(start, 0, kStartSize, peOffset, peHead, kPeHeadSize);
            }
            // This piece, and every later one, supplies whatever head bytes fall inside it.
            if (peOffsetKnown) copyOverlap(bytes, seen, size, peOffset, peHead, kPeHeadSize);
        }
        seen += size;
    }

    bool isPe() const {
        // Checking peOffset + 6 against seen proves every head byte arrived; a file ending earlier
        // would leave zeros in peHead.
        return start[0] == 'M' && start[1] == 'Z' && peOffsetKnown &&
               peOffset + kPeHeadSize <= seen &&
               std::memcmp(peHead, kPeSignature, sizeof kPeSignature) == 0 &&
               little16(peHead + sizeof kPeSignature) == format.machine;
    }

    bool isElf() const {
        const std::uint16_t type = little16(start + kElfTypeAt);
        return std::memcmp(start, kElfMagic, sizeof kElfMagic) == 0 &&
               start[kElfClassAt] == format.elfClass && start[kElfDataAt] == kElfLittleEndian &&
               (type == kElfExecutable || type == kElfSharedObject) &&
               little16(start + kElfMachineAt) == format.machine;
    }

    bool accepted() const {
        // A file shorter than 64 bytes is refused for both formats, so every ELF field read lies
        // within bytes already seen.
        if (seen < kStartSize) return false;
        return format.kind == platform::ExecutableKind::Pe ? isPe() : isElf();
    }
};

}  // namespace

PayloadCheck executableCheck(const platform::ExecutableFormat& format) {
    // Shared, so both callbacks, and any copies of the check, work on the same header.
    auto header = std::make_shared<Header>();
    header->format = format;
    PayloadCheck check;
    check.feed = [header](const unsigned char* bytes, std::size_t size) { header->feed(bytes, size); };
    // The argument is not used; the verdict rests only on the bytes fed.
    check.verdict = [header](const char*) {
        return header->accepted() ? std::string() : std::string(kNotAnExecutable);
    };
    return check;
}
