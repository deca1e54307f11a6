// The host's updates: a new native library, a staged new executable, and the
// update on behalf of a parent process.
#pragma once

#include <cstdint>

#include "update/payload.h"

namespace quorvane {

// The update commands' names as the host spells them; a signature names the
// command it was made for in this spelling.
constexpr char kUpdateLibraryCommand[] = "updateDLL";
constexpr char kUpdateExecutableCommand[] = "updateNative";

// Results of stageNativeUpdate.
constexpr std::int32_t kStagedUpdateDone = 0;
constexpr std::int32_t kStagedUpdateNotWritten = 1;
constexpr std::int32_t kStagedUpdateManifestFailed = 4;

// How long updateFromParent waits for its parent to end: 60000 ms. Tests
// shorten it.
extern std::uint32_t parentWaitMilliseconds;

// In a managed installation (managed.h) neither update command writes
// anything: each logs why and fails, leaving the library and every file as
// they were.
//
// Writes the library carried in an "updateDLL" frame over the library file,
// calling `beforeReplacing` (the host releases its library there) once the
// payload is accepted. True when the file was written whole.
// When the library's path does not fit the path buffer, nothing is released
// or written, and the result is false. With an update key (see updateKey),
// a payload without a valid signature is refused, leaving the library file
// and the loaded library as they were; so is a library without a file
// version, or older than the highest one recorded in the mark of installed
// versions beside the host (installed_versions.h). The check, the
// replacement and the new mark happen under the installation's lock.
bool updateLibrary(const BeforeReplacing& beforeReplacing, const char* text, std::int32_t length);

// Writes the executable carried in an "updateNative" frame beside the running
// one under its update name, then points the manifest in the running
// executable's folder at it. A staged path that does not fit the path buffer
// is refused before anything is written, and a file that is not an
// executable of this system (see executableCheck) before `beforeReplacing` is
// called or any file is replaced: both give kStagedUpdateNotWritten. With
// an update key, so is a payload without a valid signature, and an executable
// whose version is lower than the running one's or than the installed
// regular executable's (a staged one does not count), or cannot be read; the
// check, the replacement and the manifest then happen under the
// installation's lock.
std::int32_t stageNativeUpdate(const BeforeReplacing& beforeReplacing, const char* text,
                               std::int32_t length);

// Waits for process `parentId` to end, at most parentWaitMilliseconds, and
// logs the wait and how it ended. A process that cannot be opened counts as ended,
// without a log line. False only on the time-out.
bool waitForParent(std::int32_t parentId);

// Waits for process `parentId` to end (at most parentWaitMilliseconds; on a
// time-out nothing is changed), then installs the running executable into the
// folder above its own: the library file there deleted, the running image
// copied over under the executable's name, the manifest rewritten. When the
// copy fails, the manifest is left as it was. The registry is not touched.
void updateFromParent(std::int32_t parentId);

// The staged executable's own launch: installs the running image with deploy
// in update mode, logging each step, and when that fails points the manifest
// back at the installed executable. With an update key it first takes the
// installation's lock and refuses, without a message box, an executable
// older than the installed one or without a readable version, pointing the
// manifest back the same way.
void installStagedUpdate();

// After a staged executable's launch failed to install it: rewrites the
// manifest of the installation folder so that it names the installed
// executable again, if there is one, so that the next browser start runs a
// host instead of the failed launch. Logs which of the two it could do.
void pointManifestAtInstalledExecutable();

}  // namespace quorvane
