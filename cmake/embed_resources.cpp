// Build tool: writes a C++ source that places the host's resources (text
// resources and version values) into the executable's ".quorvane_res"
// section, in the format that src/platform/resource_blob.h describes.
//
//   embed_resources OUT.cpp [--text ID FILE]... [--translation LANG CODEPAGE]
//                   [--string TABLE KEY VALUE]... [--file-version A.B.C.D]
//
// --file-version writes the fixed version information of a library (query
// path "\\"): one to four decimal numbers of at most 65535, missing ones 0.
// With OUT ending in ".c" the source is C, its array static, for a library
// written in C; with OUT ending in ".bin" the section's bytes are written as
// they are, for tests that put other resources into a copy of the
// executable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resource_blob.h"

namespace {

void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embed_resources: cannot read %s\n", path);
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void addValue(std::string& block, const std::string& path, const std::string& value) {
    put16(block, static_cast<std::uint32_t>(path.size()));
    block += path;
    put32(block, static_cast<std::uint32_t>(value.size()));
    block += value;
}

// The four numbers of "a.b.c.d" (one to four fields, each 0 to 65535,
// missing ones 0); false for anything else.
bool parseFileVersion(const std::string& text, std::uint32_t numbers[4]) {
    int field = 0;
    std::size_t digits = 0;
    numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0 || ++field == 4) return false;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            numbers[field] = numbers[field] * 10 + static_cast<std::uint32_t>(c - '0');
            if (numbers[field] > 0xFFFF) return false;
            ++digits;
        } else {
            return false;
        }
    }
    return digits > 0;
}

// The 52 bytes of the fixed version information (resource_blob.h).
std::string fixedVersionInfo(const std::uint32_t numbers[4]) {
    constexpr std::uint32_t kStructureVersion = 0x00010000;
    constexpr std::uint32_t kFlagsMask = 0x3F;
    constexpr std::uint32_t kTypeLibrary = 2;
    const std::uint32_t high = numbers[0] << 16 | numbers[1];
    const std::uint32_t low = numbers[2] << 16 | numbers[3];
    std::string info;
    for (const std::uint32_t word : {platform::blob::kFixedInfoSignature, kStructureVersion, high, low,
                                     high, low, kFlagsMask, 0u, 0u, kTypeLibrary, 0u, 0u, 0u})
        put32(info, word);
    return info;
}

bool endsWith(const std::string& text, const char* suffix) {
    const std::string tail(suffix);
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: embed_resources OUT.cpp [options]\n");
        return 2;
    }
    struct Entry {
        std::uint16_t type, id;
        std::string bytes;
    };
    std::vector<Entry> entries;
    std::string versionValues;

    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--text" && i + 2 < argc) {
            entries.push_back({platform::blob::kTextType,
                               static_cast<std::uint16_t>(std::strtoul(argv[i + 1], nullptr, 0)),
                               readFile(argv[i + 2])});
            i += 2;
        } else if (option == "--translation" && i + 2 < argc) {
            std::string pair;
            put16(pair, static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 0)));
            put16(pair, static_cast<std::uint32_t>(std::strtoul(argv[i + 2], nullptr, 0)));
            addValue(versionValues, "\\VarFileInfo\\Translation", pair);
            i += 2;
        } else if (option == "--string" && i + 3 < argc) {
            addValue(versionValues,
                     std::string("\\StringFileInfo\\") + argv[i + 1] + "\\" + argv[i + 2],
                     std::string(argv[i + 3]) + '\0');
            i += 3;
        } else if (option == "--file-version" && i + 1 < argc) {
            std::uint32_t numbers[4];
            if (!parseFileVersion(argv[i + 1], numbers)) {
                std::fprintf(stderr, "embed_resources: not a file version a.b.c.d: %s\n", argv[i + 1]);
                return 2;
            }
            addValue(versionValues, "\\", fixedVersionInfo(numbers));
            i += 1;
        } else {
            std::fprintf(stderr, "embed_resources: bad option %s\n", argv[i]);
            return 2;
        }
    }
    if (!versionValues.empty()) {
        std::string block;
        put32(block, static_cast<std::uint32_t>(versionValues.size() + 4));
        block += versionValues;
        entries.push_back({platform::blob::kVersionType, platform::blob::kVersionId, block});
    }

    std::string section(platform::blob::kMagic, 8);
    put32(section, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
        put16(section, entry.type);
        put16(section, entry.id);
        put32(section, static_cast<std::uint32_t>(entry.bytes.size()));
        section += entry.bytes;
    }

    const std::string target = argv[1];
    if (endsWith(target, ".bin")) {
        std::ofstream file(target, std::ios::binary);
        file << section;
        return file ? 0 : 1;
    }

    // A library's C source keeps its array to itself: no symbol is exported
    // beside the library's own.
    const bool c = endsWith(target, ".c");
    std::ostringstream out;
    out << "// Generated by embed_resources; do not edit.\n";
    if (!c) out << "extern const unsigned char quorvaneEmbeddedResources[" << section.size() << "];\n";
    out << "__attribute__((used, section(\"" << platform::blob::kSectionName << "\")))\n"
        << (c ? "static " : "") << "const unsigned char quorvaneEmbeddedResources[" << section.size()
        << "] = {";
    for (std::size_t i = 0; i < section.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(section[i])) << ',';
    }
    out << "\n};\n";

    const std::string text = out.str();
    std::ofstream file(argv[1], std::ios::binary);
    file << text;
    return file ? 0 : 1;
}
