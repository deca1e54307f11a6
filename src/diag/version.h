// The host's internal version text, read from the executable's own version
// information under the key "QuorvaneInternalVersion".
#pragma once

#include <string>

// The running executable's version text, read from its running image (not
// from the file that now has its name, which an update may have replaced);
// empty when it has none. Looked up as readVersionString does.
std::string getHostVersion();

// The "QuorvaneInternalVersion" text of the file at `path`, looked up in the
// string table that the file's first translation entry names ("041904b0"
// when it has none); empty when any step finds nothing or the information's
// own sizes do not fit in it.
std::string readVersionString(const char* path);
