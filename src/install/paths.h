// The running executable's own name and folder, the name of its staged
// update, and paths built from a folder and a name.
//
// Each result is the whole text, never cut to a buffer's size: a path built
// from it that does not fit the 260-character path buffers is refused by the
// step that uses it (see `fitsPathBuffer`).
#pragma once

#include <string>

namespace quorvane {

// The files beside the host that its updates use (installed_versions.h): the
// lock (its content does not matter) and the mark of installed versions.
constexpr char kUpdateLockFileName[] = "quorvane-update.lock";
constexpr char kVersionMarkFileName[] = "quorvane-versions.txt";

// The library's file name, in its own spelling: Linux names are
// case-sensitive, and Windows matches it in any case.
constexpr char kNativeLibraryFileName[] = "OLMEX.dll";

// The executable's folder followed by "OLMEX.dll"; empty when the executable's
// path does not fit the 260-character path buffer.
std::string nativeLibraryPath();

// What a staged update's name ends with (see updateNameOf).
constexpr char kUpdateSuffix[] = "-update.exe";

// The running executable's file name with its extension, without any folder.
// Empty when the executable's path is unknown.
std::string ownFileName();

// The running executable's folder (with its drive on Windows), without a
// trailing separator. For an executable in the root of a drive this is the
// drive alone ("C:"), in the root of a Linux file system the empty text; on a
// network share it keeps the two leading backslashes.
std::string ownDirectory();

// The name under which a staged update of the running executable is saved:
// `ownFileName` without the part from its last full stop on, followed by
// "-update.exe" (so "quorvane.beta.exe" gives "quorvane.beta-update.exe").
std::string updateExecutableName();

// The staged update's name for an executable named `fileName`, as
// updateExecutableName derives it from the running executable's name.
std::string updateNameOf(const std::string& fileName);

// `fileName` without the part from its last full stop on (if it has one),
// followed by `suffix`: the name of a file that goes with it.
std::string siblingNameOf(const std::string& fileName, const char* suffix);

// `path` without its last level; unchanged when it has no separator.
std::string parentOf(const std::string& path);

// `folder`, the platform's separator, `name`.
std::string joinPath(const std::string& folder, const std::string& name);

// Whether `path` fits the 260-character path buffers, terminating NUL
// included: at most 259 characters.
bool fitsPathBuffer(const std::string& path);

}  // namespace quorvane
