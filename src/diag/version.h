// The host's internal version text, read from the executable's own version
// information under the key "QuorvaneInternalVersion", and the file version
// of a file's fixed version information.
#pragma once

#include <string>

namespace quorvane {

// The running executable's version text, read from its running image (not
// from the file that now has its name, which an update may have replaced);
// empty when it has none. Looked up as readVersionString does.
std::string getHostVersion();

// The "QuorvaneInternalVersion" text of the file at `path`, looked up in the
// string table that the file's first translation entry names ("041904b0"
// when it has none); empty when any step finds nothing or the information's
// own sizes do not fit in it.
std::string readVersionString(const char* path);

// The file version of the file at `path` as "a.b.c.d", decimal: the four
// 16-bit numbers of the fixed version information (query path "\\", 52
// bytes beginning with the signature 0xFEEF04BD, as Windows shows "File
// version"). Empty when the file has no version information, or its fixed
// part is missing, short or without the signature.
std::string readFileVersion(const char* path);

}  // namespace quorvane
