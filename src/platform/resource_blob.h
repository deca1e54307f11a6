// How the Linux build carries what the Windows build keeps as resources: the
// manifest templates and the version information.
//
// The build writes them into one ELF section of the executable, and the host
// reads that section back from its own file at run time. A binary without the
// section behaves like a Windows executable without resources: no templates,
// no version.
//
// Section content, integers little-endian:
//   magic "QRVRES01", u32 entry count, then per entry:
//   u16 type, u16 id, u32 size, then size bytes.
// A version entry (type kVersionType) is itself a block:
//   u32 block size (this field included), then per value:
//   u16 path length, the query path (for example
//   "\\StringFileInfo\\000004b0\\QuorvaneInternalVersion"),
//   u32 value length, the value bytes (strings carry their NUL).
// The value at query path "\\", when there is one, is the fixed version
// information, 52 bytes as Windows keeps it: thirteen u32, the signature
// 0xFEEF04BD, the structure version 0x00010000, the file version's high
// and low words (a.b as a << 16 | b, c.d likewise), the product version's
// two (the same numbers), the flags mask 0x3F, the flags 0, the system 0
// (VOS_UNKNOWN), the file type 2 (VFT_DLL), subtype 0 and a date of 0, 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::blob {

constexpr char kSectionName[] = ".quorvane_res";
constexpr char kMagic[] = "QRVRES01";  // 8 bytes in the section, no NUL
constexpr std::uint16_t kTextType = 1;
constexpr std::uint16_t kVersionType = 16;
constexpr std::uint16_t kVersionId = 1;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoSize = 52;

// Reads section `name` of the ELF file at `path` into `bytes` (Linux); false when
// the file cannot be read, is not ELF, or has no such section.
bool readElfSection(const char* path, const char* name, std::string* bytes);

// Finds the entry of `type` and `id` in a section's content.
bool findEntry(const std::string& section, std::uint16_t type, std::uint16_t id,
               std::string* bytes);

// Looks up a query path in a version block of `blockSize` bytes, comparing
// without regard to ASCII case. `length` is the value's size in bytes, or for
// a string value its length in characters with the NUL. False for a block
// whose declared size is below its own size field or beyond `blockSize`, and
// for a path or value that runs past the declared size: nothing outside the
// block is ever read.
bool queryVersionBlock(const void* block, std::size_t blockSize, const char* subBlock,
                       const void** value, std::uint32_t* length);

}  // namespace platform::blob
