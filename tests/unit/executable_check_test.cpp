#include <gtest/gtest.h>

#include <string>

#include "install/executable_check.h"
#include "test_support.h"

namespace {

using platform::ExecutableFormat;
using platform::ExecutableKind;

const ExecutableFormat kPeI386{ExecutableKind::Pe, 0x14c, 0};
const ExecutableFormat kElfX8664{ExecutableKind::Elf, 62, 2};

// A DOS header whose e_lfanew is `peOffset`, then "PE\0\0" and `machine`
// there, in a file of `size` bytes.
std::string peImage(std::uint32_t peOffset, std::uint16_t machine, std::size_t size = 512) {
    std::string bytes(size, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) bytes[0x3c + i] = static_cast<char>(peOffset >> (8 * i));
    const std::string head = std::string("PE\0\0", 4) + static_cast<char>(machine & 0xff) +
                             static_cast<char>(machine >> 8);
    if (peOffset < size) bytes.replace(peOffset, std::min(head.size(), size - peOffset), head, 0,
                                       std::min(head.size(), size - peOffset));
    return bytes;
}

// An ELF header of `elfClass`, data encoding `data`, `type` and `machine`.
std::string elfImage(char elfClass, char data, std::uint16_t type, std::uint16_t machine) {
    std::string bytes(256, '\0');
    bytes.replace(0, 4, "\x7f" "ELF");
    bytes[4] = elfClass;
    bytes[5] = data;
    bytes[16] = static_cast<char>(type);
    bytes[18] = static_cast<char>(machine);
    return bytes;
}

bool accepts(const ExecutableFormat& format, const std::string& bytes, std::size_t pieceSize) {
    PayloadCheck check = executableCheck(format);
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
        {"PE header far out", kPeI386, peImage(70000, 0x14c, 70006), true},
        {"x86-64 PE", kPeI386, peImage(0x80, 0x8664), false},
        {"e_lfanew past the end", kPeI386, peImage(600, 0x14c), false},
        {"PE header cut short", kPeI386, peImage(508, 0x14c), false},
        {"MZ alone", kPeI386, std::string("MZ") + std::string(200, '\0'), false},
        {"three bytes", kPeI386, "ABC", false},
        {"an ELF file for a PE system", kPeI386, elfImage(2, 1, 3, 62), false},
        {"x86-64 position-independent executable", kElfX8664, elfImage(2, 1, 3, 62), true},
        {"x86-64 executable", kElfX8664, elfImage(2, 1, 2, 62), true},
        {"x86-64 relocatable object", kElfX8664, elfImage(2, 1, 1, 62), false},
        {"32-bit class", kElfX8664, elfImage(1, 1, 3, 62), false},
        {"big-endian", kElfX8664, elfImage(2, 2, 3, 62), false},
        {"i386 machine", kElfX8664, elfImage(2, 1, 3, 3), false},
        {"ELF header cut short", kElfX8664, elfImage(2, 1, 3, 62).substr(0, 40), false},
        {"a PE image for an ELF system", kElfX8664, peImage(0x80, 0x14c), false},
    };
    for (const auto& c : cases)
        for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20})
            EXPECT_EQ(accepts(c.format, c.bytes, pieceSize), c.accepted)
                << c.name << ", pieces of " << pieceSize << " bytes";
}

TEST(ExecutableCheck, AcceptsThisBuildsOwnExecutable) {
    const std::string self = testing_support::readFile(platform::realCalls().moduleFileName());
    ASSERT_GT(self.size(), 1000u);
    EXPECT_TRUE(accepts(platform::ownExecutableFormat(), self, 49152));
}

}  // namespace
