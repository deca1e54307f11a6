// The host's internal version text, read from the executable's own version
// information under the key "QuorvaneInternalVersion".
#pragma once

#include <string>

// The running executable's version text; empty when it has none.
std::string getHostVersion();

// The "QuorvaneInternalVersion" text of the file at `path`, looked up in the
// string table that the file's first translation entry names ("041904b0"
// when it has none); empty when any step finds nothing.
std::string readVersionString(const char* path);
