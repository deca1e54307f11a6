/*
 * Reads version information blocks through the platform's version queries. versionInBlock finds
 * the string table named by the block's first translation entry and returns the
 * QuorvaneInternalVersion text in it. getHostVersion and readVersionString feed it the running
 * image's block or a file's block. readFileVersion decodes the fixed part into four numbers
 * instead. Any failing step yields an empty string.
 */
#include "diag/version.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kVersionKey[] = "QuorvaneInternalVersion";
constexpr char kFallbackTable[] = "041904b0";
constexpr char kTranslation[] = "\\VarFileInfo\\Translation";

// The version text in a block of version information.
std::string versionInBlock(const std::vector<unsigned char>& block) {
    const auto size = static_cast<std::uint32_t>(block.size());
    char table[16];
    const void* value = nullptr;
    std::uint32_t length = 0;
    if (platform::sys.versionQueryValue(block.data(), size, kTranslation, &value, &length) &&
        length >= 4 && value) {
        std::uint16_t pair[2];
        std::memcpy(pair, value, sizeof pair);
        // The table name is 8 hex digits plus a NUL; for example, the pair {0x0409, 0x04b0} gives
        // "040904b0".
        std::snprintf(table, sizeof table, "%04x%04x", pair[0], pair[1]);
    } else {
        std::snprintf(table, sizeof table, "%s", kFallbackTable);
    }

    const std::string query = std::string("\\StringFileInfo\\") + table + "\\" + kVersionKey;
    if (!platform::sys.versionQueryValue(block.data(), size, query.c_str(), &value, &length) ||
        length == 0 || !value)
        return std::string();
    const char* text = static_cast<const char*>(value);
    // strnlen stops at the first NUL or after length bytes, whichever comes first, so the copy
    // never reads past the value the query reported.
    return std::string(text, strnlen(text, length));
}

}  // namespace

std::string getHostVersion() {
    // The running image, not the file that now has its name: an update may
    // have replaced it since the start.
    std::vector<unsigned char> block;
    if (!platform::sys.ownVersionInfo(&block)) return std::string();
    return versionInBlock(block);
}

std::string readVersionString(const char* path) {
    const std::uint32_t size = platform::sys.fileVersionInfoSize(path);
    // A zero size stops the lookup before any block is allocated.
    if (size == 0) return std::string();
    std::vector<unsigned char> block(size);
    if (!platform::sys.fileVersionInfo(path, size, block.data())) return std::string();
    return versionInBlock(block);
}

std::string readFileVersion(const char* path) {
    // 52 bytes is thirteen 32-bit words. Only the first four are read, but a shorter fixed part is
    // refused.
    constexpr std::uint32_t kFixedSize = 52;
    constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
    const std::uint32_t size = platform::sys.fileVersionInfoSize(path);
    if (size == 0) return std::string();
    std::vector<unsigned char> block(size);
    const void* value = nullptr;
    std::uint32_t length = 0;
    if (!platform::sys.fileVersionInfo(path, size, block.data()) ||
        !platform::sys.versionQueryValue(block.data(), size, "\\", &value, &length) || !value ||
        length < kFixedSize)
        return std::string();
    // Signature, structure version, then the file version's high and low
    // halves, each a 32-bit little-endian word.
    std::uint32_t words[4];
    std::memcpy(words, value, sizeof words);
    if (words[0] != kFixedSignature) return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(words[2] >> 16), unsigned(words[2] & 0xFFFF),
                  unsigned(words[3] >> 16), unsigned(words[3] & 0xFFFF));
    return text;
}

}  // namespace quorvane
