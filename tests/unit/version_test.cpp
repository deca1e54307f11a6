#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "diag/version.h"
#include "platform/platform.h"

namespace {

// A file's version information, as the query calls see it.
std::map<std::string, std::string> values;
bool hasVersionInfo = true;

std::uint32_t fakeSize(const char*) { return hasVersionInfo ? 64 : 0; }
bool fakeRead(const char*, std::uint32_t, void*) { return true; }
bool fakeQuery(const void*, const char* subBlock, const void** value, std::uint32_t* length) {
    auto found = values.find(subBlock);
    if (found == values.end()) return false;
    *value = found->second.data();
    *length = static_cast<std::uint32_t>(found->second.size());
    return true;
}

std::string translations(std::vector<std::uint16_t> words) {
    std::string bytes(words.size() * 2, '\0');
    std::memcpy(&bytes[0], words.data(), bytes.size());
    return bytes;
}

std::string text(const char* value) { return std::string(value) + '\0'; }

class VersionString : public ::testing::Test {
protected:
    VersionString()
        : size_(platform::sys.fileVersionInfoSize, fakeSize),
          read_(platform::sys.fileVersionInfo, fakeRead),
          query_(platform::sys.versionQueryValue, fakeQuery) {
        values.clear();
        hasVersionInfo = true;
    }
    platform::ScopedCall<decltype(platform::sys.fileVersionInfoSize)> size_;
    platform::ScopedCall<decltype(platform::sys.fileVersionInfo)> read_;
    platform::ScopedCall<decltype(platform::sys.versionQueryValue)> query_;
};

TEST_F(VersionString, IsReadThroughTheFirstTranslationOnly) {
    values["\\VarFileInfo\\Translation"] = translations({0x0409, 0x04E4, 0x0000, 0x04B0});
    values["\\StringFileInfo\\040904e4\\QuorvaneInternalVersion"] = text("first");
    values["\\StringFileInfo\\000004b0\\QuorvaneInternalVersion"] = text("second");
    EXPECT_EQ(readVersionString("any"), "first");
}

TEST_F(VersionString, TableNameIsLowercaseHexadecimal) {
    values["\\VarFileInfo\\Translation"] = translations({0x0000, 0x04B0});
    values["\\StringFileInfo\\000004b0\\QuorvaneInternalVersion"] = text("7.1");
    EXPECT_EQ(readVersionString("any"), "7.1");
}

TEST_F(VersionString, WithoutTranslationTheFallbackTableIsRead) {
    values["\\StringFileInfo\\041904b0\\QuorvaneInternalVersion"] = text("fallback");
    EXPECT_EQ(readVersionString("any"), "fallback");
}

TEST_F(VersionString, ATableWithoutTheKeyYieldsEmptyEvenIfAnotherHasIt) {
    values["\\VarFileInfo\\Translation"] = translations({0x0000, 0x04B0});
    values["\\StringFileInfo\\041904b0\\QuorvaneInternalVersion"] = text("elsewhere");
    EXPECT_EQ(readVersionString("any"), "");
}

TEST_F(VersionString, AFileWithoutVersionInformationYieldsEmpty) {
    hasVersionInfo = false;
    EXPECT_EQ(readVersionString("any"), "");
}

TEST_F(VersionString, AValueWithoutItsNulEndsAtItsReportedLength) {
    values["\\VarFileInfo\\Translation"] = translations({0x0000, 0x04B0});
    values["\\StringFileInfo\\000004b0\\QuorvaneInternalVersion"] = "1.2.3";
    EXPECT_EQ(readVersionString("any"), "1.2.3");
}

TEST(HostVersion, IsTheVersionBuiltIntoTheExecutable) {
    EXPECT_EQ(getHostVersion(), QUORVANE_VERSION_TEXT);
}

}  // namespace
