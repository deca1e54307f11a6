// What the Windows platform files write and where they may write it: text in
// the platform's text mode, and the standard handles a process was given.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace platform {

// Whether `handle` is a real stream (a pipe, a file, a console): a GUI
// program started without standard streams has null handles, or ones of no
// known type.
inline bool usableHandle(HANDLE handle) {
    return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Copies `text` to `lines` in the platform's text mode, each "\n" as CR LF;
// `lines` has room for `size` bytes and one more for each "\n" (twice `size`
// always suffices). Returns how many bytes `lines` received.
inline std::size_t copyWithCrLf(const char* text, std::size_t size, char* lines) {
    char* at = lines;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == '\n') *at++ = '\r';
        *at++ = text[i];
    }
    return static_cast<std::size_t>(at - lines);
}

// `text` in the platform's text mode, each "\n" as CR LF.
inline std::string withCrLf(const char* text, std::size_t size) {
    std::size_t lineEnds = 0;
    for (std::size_t i = 0; i < size; ++i) lineEnds += text[i] == '\n';
    std::string lines(size + lineEnds, '\0');
    copyWithCrLf(text, size, &lines[0]);
    return lines;
}

}  // namespace platform
