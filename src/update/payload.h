// Files carried inside frames: the base64 text of the frame's "data" member,
// decoded and written to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvane {

// Decodes `length` bytes of base64 into `out`, three bytes for every started
// group of four input bytes (so `out` must hold that many). A byte outside
// the alphabet, padding included, leaves its position's previous value in
// place, and positions a short last group does not reach keep theirs.
void decodeBase64(unsigned char* out, const char* payload, std::uint32_t length);

// True for standard-alphabet base64 in one piece: every byte in the alphabet
// except one or two final '=' that complete a group of four, and a length
// that is not 1 more than a multiple of four. Unpadded text is well-formed.
bool isWellFormedBase64(const char* payload, std::size_t length);

// The number of bytes a payload of `length` bytes decodes to: three for every
// four, less one for each of the last two bytes that is '='.
std::size_t decodedSize(const char* payload, std::size_t length);

// A look at a payload's decoded bytes on their way into the file, after which
// it accepts or refuses them. Any member may be left empty. A refusal is a
// short reason, such as "signature missing"; an empty text accepts.
struct PayloadCheck {
    // Before anything is written, with the frame's text in front of its
    // "data" member (`headLength` bytes at `head`).
    std::function<std::string(const char* head, std::size_t headLength)> start;
    // Each decoded piece, in order, once it is in the temporary file.
    std::function<void(const unsigned char* bytes, std::size_t size)> feed;
    // When every byte is in the temporary file at `temporaryPath`, closed
    // but still under that name.
    std::function<std::string(const char* temporaryPath)> verdict;
};

// What runs once a payload is accepted, just before it replaces the file:
// the host releases its library there, whose file Windows cannot rename
// over while it is loaded. May be empty.
using BeforeReplacing = std::function<void()>;

// Decodes the payload of `text` (from the first "data":" to the frame's last
// double quote) and writes it as the whole new content of `path`. A payload
// that is missing, shorter than 4 bytes or not well-formed base64 is refused
// before anything else happens. Otherwise the bytes are decoded into a
// temporary file beside `path` and handed to each of `checks`; only when all
// of them accept is `beforeReplacing` called and the temporary file renamed
// over `path`. A refusal is logged as an error with its reason and
// leaves every file and the library as they were. The replaced content stays
// under another name until platform::sys.removeReplacedContent. True when
// every decoded byte was written and the file replaced.
bool savePayloadToFile(const BeforeReplacing& beforeReplacing, const char* path, const char* text,
                       std::int32_t length, const std::vector<PayloadCheck>& checks = {});

}  // namespace quorvane
