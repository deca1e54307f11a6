// Shared set-up for the fuzz targets: the host's code runs against memory
// instead of the process's streams, log and message boxes, and plain
// reference implementations to hold their results against. Every check traps
// on a fault, so that libFuzzer keeps the input that showed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzzing {

// Points the platform at memory: standard input reads what setInput gave,
// output is kept for sentMessages, the log is discarded, message boxes do
// nothing, and the executable seems to lie in a private temporary folder
// (returned), so that anything the host writes beside it stays there. Call it
// first for every input: it also forgets the previous input's output.
const std::string& quietPlatform();

// Makes standard input read these bytes (and then end).
void setInput(const std::uint8_t* data, std::size_t size);

// The same stream of frames with every length that runs past the end of the
// input stated as one byte past it: the host sees the same frames, and the
// sanitizer is never asked for gigabytes.
std::vector<std::uint8_t> boundedStream(const std::uint8_t* data, std::size_t size);

// The logical messages written since quietPlatform, checked as a browser
// reads them: every envelope a well-formed {"data":"..."} of at most 1 MiB,
// the output ending on a terminator. With `wholeCharacters`, each envelope's
// data must also be valid UTF-8 on its own.
std::vector<std::string> sentMessages(bool wholeCharacters);

// Makes the loader hand out an in-process library whose message entry obeys
// the frame's bytes (all `length` of them) one by one: 'P' asks for a pump;
// 'Q' makes its release entry ask for one; 'R' relays the bytes up to the
// next '|' as UTF-16 units (two bytes each, little-endian, surrogates and
// all; zero units left out) under the topic "relay"; other bytes do nothing.
// It traps when it is unloaded while its own code is on the stack, or called
// while unloaded.
void fakeLibrary();
// How many loads of the fake library have not been undone by an unload.
int fakeLibraryLoads();

// Splits {"topic":"<topic>", "data":"<data>"} and undoes the host's escapes
// (a backslash before a backslash or a double quote, \u00XX for a control
// character); false when the message has any other form, a control character
// written raw included.
bool splitTopicMessage(const std::string& message, std::string* topic, std::string* data);

// Whether `bytes` is valid UTF-8 (shortest forms, no surrogates).
bool isValidUtf8(const std::string& bytes);

// UTF-16 to UTF-8, each unpaired surrogate as U+FFFD.
std::string referenceUtf8(const std::u16string& text);

// Standard base64 decoded by a plain bit accumulator: one or two final '='
// allowed when the length is a multiple of four, no other byte outside the
// alphabet, no length of 1 modulo 4. Nothing for any other text.
std::optional<std::string> referenceBase64(const std::string& text);

// The reference decoding of a frame's payload: from the first "data":" to the
// frame's last double quote (searches end at the first NUL), at least 4 bytes
// starting inside the frame. Nothing when there is none or it is malformed.
std::optional<std::string> referencePayload(const std::string& frame);

// The 64 bytes of a frame's first "signature":" member that ends before its
// first "data":" (searches end at the first NUL); nothing when there is none
// or it is not base64 of 64 bytes.
std::optional<std::string> referenceSignature(const std::string& frame);

// The content of the file at `path`; nothing when it cannot be read.
std::optional<std::string> fileContent(const std::string& path);

}  // namespace fuzzing
