/*
 * Splits the running executable's path into drive, folder, name and extension. From those pieces
 * it derives the executable's own name, its folder, its staged-update name and the library path.
 * The other helpers build and test paths as plain text, using the platform's separator and
 * path-buffer size.
 */
#include "install/paths.h"

#include "platform/platform.h"

namespace quorvane {

namespace {

struct PathPieces {
    std::string drive;
    std::string directory;  // up to and including its last separator
    std::string name;       // up to, not including, the last full stop
    std::string extension;  // from the last full stop on
};

PathPieces splitModulePath() {
    const std::string path = platform::sys.moduleFileName();
    PathPieces pieces;
    const std::size_t driveEnd = platform::driveLength(path);
    pieces.drive = path.substr(0, driveEnd);

    std::size_t nameStart = driveEnd;
    // nameStart ends up just past the last separator; with none, it stays at the drive's end. For
    // example, "C:\app\host.exe" gives drive "C:", directory "\app\", name "host" and extension
    // ".exe".
    for (std::size_t i = driveEnd; i < path.size(); ++i)
        if (platform::isPathSeparator(path[i])) nameStart = i + 1;
    pieces.directory = path.substr(driveEnd, nameStart - driveEnd);

    // A full stop in a folder's name does not start the extension.
    const std::size_t dot = path.rfind('.');
    // A full stop before nameStart belongs to a folder, so "/opt/a.b/host" gives name "host" and
    // an empty extension.
    const std::size_t nameEnd = dot != std::string::npos && dot >= nameStart ? dot : path.size();
    pieces.name = path.substr(nameStart, nameEnd - nameStart);
    pieces.extension = path.substr(nameEnd);
    return pieces;
}

}  // namespace

std::string ownFileName() {
    const PathPieces pieces = splitModulePath();
    return pieces.name + pieces.extension;
}

std::string ownDirectory() {
    PathPieces pieces = splitModulePath();
    if (!pieces.directory.empty() && platform::isPathSeparator(pieces.directory.back()))
        pieces.directory.pop_back();
    return pieces.drive + pieces.directory;
}

std::string updateExecutableName() { return updateNameOf(ownFileName()); }

std::string updateNameOf(const std::string& fileName) {
    return siblingNameOf(fileName, kUpdateSuffix);
}

std::string siblingNameOf(const std::string& fileName, const char* suffix) {
    std::string name = fileName;
    const std::size_t dot = name.rfind('.');
    // Here the last full stop anywhere in the text counts, and a name without one simply gets the
    // suffix: "host" gives "host-update.exe".
    if (dot != std::string::npos) name.erase(dot);
    return name + suffix;
}

std::string parentOf(const std::string& path) {
    // Scans backwards, so a trailing separator is itself the last one: "a/b/" gives "a/b".
    for (std::size_t i = path.size(); i-- > 0;)
        if (platform::isPathSeparator(path[i])) return path.substr(0, i);
    return path;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder + platform::pathSeparator() + name;
}

// kMaxPath includes the terminating NUL, hence the strict comparison: 259 characters fit, and 260
// do not.
bool fitsPathBuffer(const std::string& path) { return path.size() < platform::kMaxPath; }

std::string nativeLibraryPath() {
    const std::string executable = platform::sys.moduleFileName();
    if (executable.size() >= platform::kMaxPath) return std::string();
    // Only the platform's own separator is searched for here. When none is found, the bare library
    // name is returned, which resolves against the working folder.
    const std::size_t separator = executable.rfind(platform::pathSeparator());
    const std::string folder =
        separator == std::string::npos ? std::string() : executable.substr(0, separator + 1);
    return folder + kNativeLibraryFileName;
}

}  // namespace quorvane
