/*
 * Tests reading version text from files: the internal version string from a named string table,
 * the four-number file version from the fixed information, the host's own version, and the bounds
 * checks of the parser for the version block the Linux build carries. The VersionString fixture
 * replaces the three version-information calls with fakes that answer from the global values map,
 * keyed by query path, so each case fills values and then calls the reader. The remaining tests
 * read real files: the test executable and the sample libraries.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "diag/version.h"
#include "platform/platform.h"
#include "platform/resource_blob.h"
#include "test_support.h"

using namespace quorvane;

namespace {

// A file's version information, as the query calls see it.
std::map<std::string, std::string> values;
// Makes the size call report 64 bytes or none; the read call succeeds without writing anything,
// since every answer comes from values.
bool hasVersionInfo = true;

std::uint32_t fakeSize(const char*) { return hasVersionInfo ? 64 : 0; }
bool fakeRead(const char*, std::uint32_t, void*) { return true; }
// Answers a query path only if values holds it, pointing at the stored bytes with their exact
// size, so a value stored without a NUL is reported without one.
bool fakeQuery(const void*, std::uint32_t, const char* subBlock, const void** value,
               std::uint32_t* length) {
    auto found = values.find(subBlock);
    if (found == values.end()) return false;
    *value = found->second.data();
    *length = static_cast<std::uint32_t>(found->second.size());
    return true;
}

// Packs 16-bit words into bytes in the machine's order, the form a translation value takes: pairs
// of language and code page.
std::string translations(std::vector<std::uint16_t> words) {
    std::string bytes(words.size() * 2, '\0');
    std::memcpy(&bytes[0], words.data(), bytes.size());
    return bytes;
}

// Appends the NUL a stored version string ends with, so the reported length includes it.
std::string text(const char* value) { return std::string(value) + '\0'; }

class VersionString : public ::testing::Test {
protected:
    VersionString()
        : size_(platform::sys.fileVersionInfoSize, fakeSize),
          read_(platform::sys.fileVersionInfo, fakeRead),
          query_(platform::sys.versionQueryValue, fakeQuery) {
        // values and hasVersionInfo are shared by every test, so each test resets them.
        values.clear();
        hasVersionInfo = true;
    }
    platform::ScopedCall<decltype(platform::sys.fileVersionInfoSize)> size_;
    platform::ScopedCall<decltype(platform::sys.fileVersionInfo)> read_;
    platform::ScopedCall<decltype(platform::sys.versionQueryValue)> query_;
};

// A file's version information and the internal version read from it.
struct StringCase {
    const char* name;
    std::map<std::string, std::string> values;
    bool hasVersionInfo;
    std::string expected;
};

void PrintTo(const StringCase& c, std::ostream* out) { *out << c.name; }

// Query paths the reader is expected to ask. A table name is the first translation's language and
// code page as eight lowercase hexadecimal digits, so 0x0409 with 0x04E4 gives 040904e4.
const char kTranslation[] = "\\VarFileInfo\\Translation";
const char kFirstTable[] = "\\StringFileInfo\\040904e4\\QuorvaneInternalVersion";
const char kNeutralTable[] = "\\StringFileInfo\\000004b0\\QuorvaneInternalVersion";
// The table read when the file has no translation value.
const char kFallbackTable[] = "\\StringFileInfo\\041904b0\\QuorvaneInternalVersion";

class VersionStrings : public VersionString, public ::testing::WithParamInterface<StringCase> {};

TEST_P(VersionStrings, AreReadFromTheTableTheTranslationNames) {
    values = GetParam().values;
    hasVersionInfo = GetParam().hasVersionInfo;
    EXPECT_EQ(readVersionString("any"), GetParam().expected);
}

// Only the first translation is used, even when a later one names a table that holds the value,
// and a key missing from the named table is not looked up in any other table.
INSTANTIATE_TEST_SUITE_P(
    Files, VersionStrings,
    ::testing::Values(
        StringCase{"read through the first translation only",
                   {{kTranslation, translations({0x0409, 0x04E4, 0x0000, 0x04B0})},
                    {kFirstTable, text("first")},
                    {kNeutralTable, text("second")}},
                   true,
                   "first"},
        StringCase{"the table name is lowercase hexadecimal",
                   {{kTranslation, translations({0x0000, 0x04B0})}, {kNeutralTable, text("7.1")}},
                   true,
                   "7.1"},
        StringCase{"without translation the fallback table is read",
                   {{kFallbackTable, text("fallback")}},
                   true,
                   "fallback"},
        StringCase{"a table without the key yields empty even if another has it",
                   {{kTranslation, translations({0x0000, 0x04B0})},
                    {kFallbackTable, text("elsewhere")}},
                   true,
                   ""},
        StringCase{"a file without version information yields empty", {}, false, ""},
        StringCase{"a value without its NUL ends at its reported length",
                   {{kTranslation, translations({0x0000, 0x04B0})}, {kNeutralTable, "1.2.3"}},
                   true,
                   "1.2.3"}),
    testing_support::PrintedCaseName());

TEST(HostVersion, IsTheVersionBuiltIntoTheExecutable) {
    EXPECT_EQ(getHostVersion(), QUORVANE_VERSION_TEXT);
}

// The running image and the unchanged file it came from are read in two ways
// that must agree.
TEST(HostVersion, IsWhatTheExecutablesFileSays) {
    EXPECT_EQ(getHostVersion(), readVersionString(platform::sys.moduleFileName().c_str()));
}

// ---- The version block the Linux build carries -----------------------------------

void put(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    // Appends the low `bytes` bytes of value, least significant first.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A block holding "\\a" = "1.0" (with its NUL), its size field set to
// `declared` (0: the real size) and its path and value lengths made larger by
// `pathExtra` and `valueExtra`, then cut to its first `keep` bytes (0: all).
std::vector<unsigned char> versionBlock(std::uint32_t declared, std::uint32_t pathExtra,
                                        std::uint32_t valueExtra, std::size_t keep) {
    // The layout is a 4-byte total size, a 2-byte path length, the path "\a", a 4-byte value
    // length and then the value "1.0" with its NUL: 4 + 2 + 2 + 4 + 4 = 16 bytes.
    std::vector<unsigned char> block;
    put(block, 0, 4);
    put(block, 2 + pathExtra, 2);
    block.push_back('\\');
    block.push_back('a');
    put(block, 4 + valueExtra, 4);
    for (char c : std::string("1.0", 4)) block.push_back(static_cast<unsigned char>(c));
    const std::uint32_t size = declared ? declared : static_cast<std::uint32_t>(block.size());
    // The size field is patched in after the block is built, so declared 0 writes 16.
    for (int i = 0; i < 4; ++i) block[i] = static_cast<unsigned char>(size >> (8 * i));
    if (keep) block.resize(keep);
    return block;
}

struct BlockCase {
    const char* name;
    std::vector<unsigned char> block;
    bool found;
};

void PrintTo(const BlockCase& c, std::ostream* out) { *out << c.name; }

class VersionBlock : public ::testing::TestWithParam<BlockCase> {};

// Every block is exactly as long as its bytes, so that a read beyond it
// shows under the address sanitizer.
TEST_P(VersionBlock, IsReadOnlyWhereItsSizesFitTheBytesThatAreThere) {
    const BlockCase& c = GetParam();
    const std::vector<unsigned char> block = c.block;
    const void* value = nullptr;
    std::uint32_t length = 0;
    // The query asks for "\A" while the block holds "\a", so the well-formed case finding it shows
    // that paths match regardless of case.
    EXPECT_EQ(platform::blob::queryVersionBlock(block.data(), block.size(), "\\A", &value, &length),
              c.found);
    if (c.found) {
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(std::string(static_cast<const char*>(value)), "1.0");
    }
}

// With the 16-byte block, 17 declares one byte more than exists and 3 declares less than the size
// field itself. Keeping 3 bytes cuts the size field, and keeping 14 stops two bytes into the
// value. A path length of 40002 and a value length of 0xFFFFFFF4 each run far past the end.
INSTANTIATE_TEST_SUITE_P(
    Sizes, VersionBlock,
    ::testing::Values(BlockCase{"WellFormed", versionBlock(0, 0, 0, 0), true},
                      BlockCase{"DeclaredBeyondTheData", versionBlock(4096, 0, 0, 0), false},
                      BlockCase{"DeclaredBeyondTheDataByOne", versionBlock(17, 0, 0, 0), false},
                      BlockCase{"DeclaredBelowItsSizeField", versionBlock(3, 0, 0, 0), false},
                      BlockCase{"ShorterThanItsSizeField", versionBlock(0, 0, 0, 3), false},
                      BlockCase{"CutInsideTheValue", versionBlock(0, 0, 0, 14), false},
                      BlockCase{"PathRunningPastTheEnd", versionBlock(0, 40000, 0, 0), false},
                      BlockCase{"ValueRunningPastTheEnd", versionBlock(0, 0, 0xFFFFFFF0u, 0), false}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// The fixed version information's 13 words as the query finds them.
std::string fixedInfo(std::vector<std::uint32_t> words) {
    // Packs 32-bit words in the machine's order; the 13 words make the 52 bytes the reader
    // requires.
    std::string bytes(words.size() * 4, '\0');
    std::memcpy(&bytes[0], words.data(), bytes.size());
    return bytes;
}

TEST_F(VersionString, AFileVersionIsTheFixedInformationsFourNumbers) {
    // The first word is the signature the reader checks. The third and fourth hold the version,
    // each split into a high and a low 16-bit number, so 0x00020003 and 0xFFFF0004 give
    // 2.3.65535.4.
    const std::vector<std::uint32_t> good = {0xFEEF04BD, 0x10000, 0x00020003, 0xFFFF0004, 0, 0, 0x3F, 0, 0, 2, 0, 0, 0};
    std::vector<std::uint32_t> wrongSignature = good;
    wrongSignature[0] = 0xFEEF04BC;
    const struct {
        const char* name;
        std::string fixed;  // empty: no value at "\"
        std::string version;
    } cases[] = {
        {"52 bytes", fixedInfo(good), "2.3.65535.4"},
        {"no fixed part", "", ""},
        {"51 bytes", fixedInfo(good).substr(0, 51), ""},
        {"another signature", fixedInfo(wrongSignature), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        values.clear();
        // Stored under the root query path "\" only when the case has a fixed part.
        if (!c.fixed.empty()) values["\\"] = c.fixed;
        EXPECT_EQ(readFileVersion("any"), c.version);
    }
}

TEST(FileVersion, IsWhatTheBuildStampedIntoTheSampleLibraries) {
    using testing_support::sampleLibrary;
    // The expected versions come from build definitions, and the unversioned sample must yield
    // empty text.
    EXPECT_EQ(readFileVersion(sampleLibrary().string().c_str()), QUORVANE_SAMPLE_LIBRARY_VERSION);
    EXPECT_EQ(readFileVersion(sampleLibrary("newer").string().c_str()), QUORVANE_SAMPLE_NEWER_VERSION);
    EXPECT_EQ(readFileVersion(sampleLibrary("unversioned").string().c_str()), "");
}

}  // namespace
