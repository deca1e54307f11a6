/*
 * Keeps, in an install folder, a small text mark with one version per kind, and a lock file held
 * for the life of an UpdateLock. readMark fetches the mark's text, parseVersionMark checks it and
 * splits it into a map from kind to version, and formatVersionMark writes such a map back as text.
 * installedVersion looks up one kind. recordInstalledVersion sets one kind and replaces the whole
 * file. A mark that cannot be read or parsed counts as absent in both.
 */
#include "update/installed_versions.h"

#include "diag/log.h"
#include "install/paths.h"
#include "update/version_order.h"

namespace quorvane {

namespace {

// A mark is a few lines: anything larger is not one.
constexpr std::size_t kMarkLimit = 4096;

constexpr char kMarkUnreadable[] =
    "The mark of installed versions cannot be read; it counts as absent: ";
constexpr char kMarkNotWritten[] = "The mark of installed versions was not written: ";

// A kind is one or more lowercase ASCII letters: an empty text, "Host" or "lib2" fail.
bool isKind(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// A text counts as a version when compareVersions accepts it against itself; the order it reports
// is not used.
bool isVersion(const std::string& text) {
    int unused = 0;
    return compareVersions(text, text, &unused);
}

// The mark's content, or false when it exists but cannot be read whole.
// `exists` tells the two apart.
bool readMark(const std::string& path, bool* exists, std::string* text) {
    *exists = false;
    // A folder or other non-file at the path counts as existing but unreadable, so
    // installedVersion logs it.
    const platform::FileKind kind = platform::sys.fileKind(path.c_str());
    if (kind == platform::FileKind::Missing) return false;
    *exists = true;
    return kind == platform::FileKind::File &&
           platform::sys.readFile(path.c_str(), kMarkLimit + 1, text) && text->size() <= kMarkLimit;
}

}  // namespace

// lock_ stays null for an empty folder or a path too long for the buffer; the destructor hands it
// to unlockFile either way.
UpdateLock::UpdateLock(const std::string& folder)
    : lock_(nullptr) {
    const std::string path = joinPath(folder, kUpdateLockFileName);
    if (!folder.empty() && fitsPathBuffer(path))
        lock_ = platform::sys.lockFile(path.c_str(), kUpdateLockWaitMilliseconds);
}

UpdateLock::~UpdateLock() { platform::sys.unlockFile(lock_); }

// Each line is "kind version" ended by '\n', with a trailing '\r' dropped. Parsing stops at the
// first bad line, at a repeated kind, or at a last line without '\n'. Unless every byte was
// consumed, the map is cleared and the result is false. An empty text gives true and an empty map.
bool parseVersionMark(const std::string& text, std::map<std::string, std::string>* versions) {
    versions->clear();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t blank = line.find(' ');
        const std::string kind = line.substr(0, blank);
        const std::string version = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (!isKind(kind) || !isVersion(version) || versions->count(kind)) break;
        (*versions)[kind] = version;
        start = end + 1;
    }
    if (start == text.size()) return true;
    versions->clear();
    return false;
}

// The map iterates sorted by kind, and each line ends in '\n', so the text parses back to the same
// map.
std::string formatVersionMark(const std::map<std::string, std::string>& versions) {
    std::string text;
    for (const auto& [kind, version] : versions) text += kind + " " + version + "\n";
    return text;
}

std::string installedVersion(const std::string& folder, const char* kind) {
    const std::string path = joinPath(folder, kVersionMarkFileName);
    bool exists = false;
    std::string text;
    std::map<std::string, std::string> versions;
    // A missing mark gives an empty version without a log; only an existing, damaged one is
    // logged.
    if (!readMark(path, &exists, &text) || !parseVersionMark(text, &versions)) {
        // Only the user's own account can have damaged it, and that account
        // could as well replace the host: no reason to stop every update.
        if (exists) writeErrorLog(kMarkUnreadable + path);
        return std::string();
    }
    const auto found = versions.find(kind);
    return found == versions.end() ? std::string() : found->second;
}

bool recordInstalledVersion(const std::string& folder, const char* kind, const std::string& version) {
    const std::string path = joinPath(folder, kVersionMarkFileName);
    bool exists = false;
    std::string text;
    std::map<std::string, std::string> versions;
    // A damaged mark is overwritten from an empty map, so the versions of other kinds in it are
    // lost.
    if (!readMark(path, &exists, &text) || !parseVersionMark(text, &versions)) versions.clear();
    versions[kind] = version;
    const std::string mark = formatVersionMark(versions);
    const platform::WriteResult written =
        fitsPathBuffer(path) ? platform::sys.replaceFile(path.c_str(), mark.data(), mark.size(),
                                                         platform::FileMode::Data)
                             : platform::WriteResult{false, 0};
    // Success needs the file opened and every byte of the mark written; a path too long for the
    // buffer counts as not opened.
    if (written.opened && written.written == mark.size()) return true;
    writeErrorLog(kMarkNotWritten + path);
    return false;
}

}  // namespace quorvane
