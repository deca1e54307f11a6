// Files carried inside frames: the base64 text of the frame's "data" member,
// decoded and written to a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_context.h"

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

// Decodes the payload of `text` (from the first "data":" to the frame's last
// double quote) and writes it as the whole new content of `path`. A payload
// that is missing, shorter than 4 bytes or not well-formed base64 is refused
// before anything else happens. Otherwise a ready library is released first,
// and the file is replaced whole or not at all; the replaced content stays
// under another name until platform::sys.removeReplacedContent. True when
// every decoded byte was written.
bool savePayloadToFile(HostContext& host, const char* path, const char* text, std::int32_t length);
