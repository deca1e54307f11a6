// What keeps an installation from going back to an older host or library
// however many of its hosts run at once: a lock that its updates take in
// turn, and the highest versions it has installed.
#pragma once

#include <map>
#include <string>

#include "install/paths.h"
#include "platform/platform.h"

namespace quorvane {

// The files beside the host, the lock and the mark of installed versions,
// are named in paths.h.

// The kinds the mark keeps a version of.
constexpr char kLibraryKind[] = "library";

// How long an update waits for another process's turn with the lock. A turn
// lasts one check and one rename, or a staged launch's installation.
constexpr std::uint32_t kUpdateLockWaitMilliseconds = 20000;

// Refusal reasons of the updates (logged as "Update refused: <reason>").
constexpr char kUpdateLockUnavailable[] = "the installation's update lock cannot be taken";

// The lock of the installation in `folder`, held from construction to
// destruction. Not held when its file cannot be opened or another process
// kept it past the wait.
class UpdateLock {
public:
    explicit UpdateLock(const std::string& folder);
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    bool held() const { return lock_ != nullptr; }

private:
    platform::FileLock* lock_;
};

// The mark's text: one line "<kind> <version>" for each kind, with a line
// feed after each (a carriage return before it is accepted when read). A
// kind is lower-case letters; a version is decimal numbers separated by full
// stops. False, with `versions` cleared, for any other text.
bool parseVersionMark(const std::string& text, std::map<std::string, std::string>* versions);
std::string formatVersionMark(const std::map<std::string, std::string>& versions);

// The version of `kind` that the mark in `folder` holds; empty when it holds
// none. A mark that exists but cannot be read or understood counts as
// absent, and that is logged as an error.
std::string installedVersion(const std::string& folder, const char* kind);

// Sets `kind` to `version` in the mark in `folder`, keeping the other kinds
// of a readable mark, and writes it whole or not at all. False, and logged,
// when it could not be written. Meant to run under the folder's UpdateLock.
bool recordInstalledVersion(const std::string& folder, const char* kind, const std::string& version);

}  // namespace quorvane
