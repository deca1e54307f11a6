/*
 * Checks that the payload check made by executableCheck accepts a byte stream only when its
 * headers match the given executable format. peImage and elfImage build small PE and ELF images,
 * with knobs for each field the cases vary. accepts feeds one image to a PayloadCheck in pieces of
 * a chosen size and counts an empty verdict as acceptance. Each table case runs with several piece
 * sizes, so a header split across feed calls must get the same answer as one whole buffer.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "test_support.h"
#include "update/executable_check.h"

using namespace quorvane;

namespace {

using platform::ExecutableFormat;
using platform::ExecutableKind;

// The two target formats: peImage output is judged against kPeI386 and elfImage output against
// kElfX8664, and each is also given the other's images.
const ExecutableFormat kPeI386{ExecutableKind::Pe, 0x14c, 0};
const ExecutableFormat kElfX8664{ExecutableKind::Elf, 62, 2};

constexpr std::uint16_t kProgram = 0x0102;  // an executable image for a 32-bit machine
// kDll is kProgram plus the 0x2000 bit, so the "i386 DLL" case differs from an accepted program
// only in that bit.
constexpr std::uint16_t kDll = 0x2102;

// A DOS header whose e_lfanew is `peOffset`, then "PE\0\0" and a file header
// with `machine` and `characteristics` there, in a file of `size` bytes.
std::string peImage(std::uint32_t peOffset, std::uint16_t machine, std::size_t size = 512,
                    std::uint16_t characteristics = kProgram) {
    std::string bytes(size, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // e_lfanew is written little-endian at 0x3c; 70000 (0x011170) becomes the bytes 0x70, 0x11,
    // 0x01, 0x00.
    for (int i = 0; i < 4; ++i) bytes[0x3c + i] = static_cast<char>(peOffset >> (8 * i));
    // head is 24 bytes: the 4-byte signature, machine at 4 and 5, 16 zero bytes, then
    // characteristics at 22 and 23.
    std::string head = std::string("PE\0\0", 4) + static_cast<char>(machine & 0xff) +
                       static_cast<char>(machine >> 8) + std::string(16, '\0');
    head += static_cast<char>(characteristics & 0xff);
    head += static_cast<char>(characteristics >> 8);
    // head is clipped at the end of the file, so peImage(508, ...) in 512 bytes keeps only the
    // signature and peImage(600, ...) writes nothing past the MZ header.
    if (peOffset < size) bytes.replace(peOffset, std::min(head.size(), size - peOffset), head, 0,
                                       std::min(head.size(), size - peOffset));
    return bytes;
}

constexpr std::uint32_t kLoad = 1, kInterpreter = 3;

// An ELF header of `elfClass`, data encoding `data`, `type` and `machine`,
// followed by a program header table of 64-bit entries of the given types.
std::string elfImage(char elfClass, char data, std::uint16_t type, std::uint16_t machine,
                     std::initializer_list<std::uint32_t> entries = {kLoad, kInterpreter}) {
    // The program header table starts at 64, so 256 bytes plus 56 per entry always hold every
    // entry.
    std::string bytes(256 + 56 * entries.size(), '\0');
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = elfClass;
    bytes[5] = data;
    bytes[16] = static_cast<char>(type);
    bytes[18] = static_cast<char>(machine);
    bytes[32] = 64;  // e_phoff
    bytes[54] = 56;  // e_phentsize
    bytes[56] = static_cast<char>(entries.size());
    std::size_t at = 64;
    for (std::uint32_t entry : entries) {
        // Only the low byte of each p_type is set; the rest of the 56-byte entry stays zero.
        bytes[at] = static_cast<char>(entry);
        at += 56;
    }
    return bytes;
}

bool accepts(const ExecutableFormat& format, const std::string& bytes, std::size_t pieceSize) {
    PayloadCheck check = executableCheck(format);
    // The last piece may be shorter: 512 bytes in pieces of 7 is 73 full pieces and one of 1.
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
        check.feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                   std::min(pieceSize, bytes.size() - at));
    return check.verdict("unused").empty();
}

TEST(ExecutableCheck, AcceptsOnlyTheHeadersOfThisFormatWhereverThePiecesEnd) {
    const struct {
        const char* name;
        ExecutableFormat format;
        std::string bytes;
        bool accepted;
    } cases[] = {
        {"i386 PE", kPeI386, peImage(0x80, 0x14c), true},
        {"PE header inside the DOS header", kPeI386, peImage(0x10, 0x14c), true},
        {"PE header far out", kPeI386, peImage(70000, 0x14c, 70024), true},
        {"x86-64 PE", kPeI386, peImage(0x80, 0x8664), false},
        {"i386 DLL", kPeI386, peImage(0x80, 0x14c, 512, kDll), false},
        {"i386 PE without the executable-image mark", kPeI386, peImage(0x80, 0x14c, 512, 0x0100), false},
        {"e_lfanew past the end", kPeI386, peImage(600, 0x14c), false},
        {"PE header cut short", kPeI386, peImage(508, 0x14c), false},
        {"MZ alone", kPeI386, std::string("MZ") + std::string(200, '\0'), false},
        {"three bytes", kPeI386, "ABC", false},
        {"an ELF file for a PE system", kPeI386, elfImage(2, 1, 3, 62), false},
        {"x86-64 position-independent executable", kElfX8664, elfImage(2, 1, 3, 62), true},
        {"x86-64 executable", kElfX8664, elfImage(2, 1, 2, 62), true},
        {"x86-64 shared library (no interpreter)", kElfX8664, elfImage(2, 1, 3, 62, {kLoad, kLoad}), false},
        {"program headers cut short", kElfX8664, elfImage(2, 1, 3, 62).substr(0, 150), false},
        {"x86-64 relocatable object", kElfX8664, elfImage(2, 1, 1, 62), false},
        {"32-bit class", kElfX8664, elfImage(1, 1, 3, 62), false},
        {"big-endian", kElfX8664, elfImage(2, 2, 3, 62), false},
        {"i386 machine", kElfX8664, elfImage(2, 1, 3, 3), false},
        {"ELF header cut short", kElfX8664, elfImage(2, 1, 3, 62).substr(0, 40), false},
        {"a PE image for an ELF system", kElfX8664, peImage(0x80, 0x14c), false},
    };
    // Pieces of 1 and 7 bytes split every header field across feed calls, while 1 << 20 is larger
    // than any case and delivers the whole image at once.
    for (const auto& c : cases)
        for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
            EXPECT_EQ(accepts(c.format, c.bytes, pieceSize), c.accepted)
                << c.name << ", pieces of " << pieceSize << " bytes";
}

TEST(ExecutableCheck, AcceptsThisBuildsOwnExecutable) {
    const std::string self = testing_support::readFile(platform::realCalls().moduleFileName());
    // Guards against an empty or failed read, which would otherwise just be rejected and hide the
    // real cause.
    ASSERT_GT(self.size(), 1000u);
    EXPECT_TRUE(accepts(platform::ownExecutableFormat(), self, 49152));
}

}  // namespace
