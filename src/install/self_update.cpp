#include "install/self_update.h"

#include <string>

#include "diag/log.h"
#include "install/flavour.h"
#include "install/manifest.h"
#include "install/paths.h"
#include "install/payload.h"
#include "library/native_library.h"
#include "platform/platform.h"

std::uint32_t parentWaitMilliseconds = 60000;

namespace {

// The staged path is built in a buffer that holds a folder and a name of 259
// characters each.
constexpr std::size_t kStagedPathLimit = 2 * platform::kMaxPath - 1;

// `path` without its last folder level; unchanged when it has no separator.
std::string parentOf(const std::string& path) {
    for (std::size_t i = path.size(); i-- > 0;)
        if (platform::isPathSeparator(path[i])) return path.substr(0, i);
    return path;
}

}  // namespace

bool updateLibrary(HostContext& host, const char* text, std::int32_t length) {
    writeLog("Updating olmex.dll...");
    // An empty path is one that did not fit: it names no file, and saving to
    // it would release the library and write a temporary file into whatever
    // the working folder is.
    const std::string path = nativeLibraryPath();
    const bool saved = !path.empty() && savePayloadToFile(host, path.c_str(), text, length);
    writeLog(saved ? "Done" : "\n**** Error: OLMEX.dll not saved.\n");
    return saved;
}

std::int32_t stageNativeUpdate(HostContext& host, const char* text, std::int32_t length) {
    writeLog("Scheduling update launch...");
    const std::string name = updateExecutableName();
    const std::string folder = ownDirectory();
    const std::string staged = joinPath(folder, name);
    if (staged.size() > kStagedPathLimit || !savePayloadToFile(host, staged.c_str(), text, length)) {
        writeLog("\n**** Error: Exe not saved, scheduling failed.\n");
        return kStagedUpdateNotWritten;
    }
    writeLog("Patching manifest file.");
    if (extractManifest(detectBrowserFlavour(), name, folder)) return kStagedUpdateDone;
    writeLog("\n**** Error: Failed to extract manifest for the update.\n");
    return kStagedUpdateManifestFailed;
}

void updateFromParent(std::int32_t parentId) {
    writeLogInt("Parent PID: %d", parentId);
    if (const platform::ProcessHandle parent = platform::sys.openProcess(parentId)) {
        writeLogInt("Waiting parent process %d to close...", parentId);
        const platform::WaitResult waited =
            platform::sys.waitForProcess(parent, parentWaitMilliseconds);
        platform::sys.closeProcess(parent);
        if (waited == platform::WaitResult::TimedOut) {
            writeLog("Timeout!");
            return;
        }
        writeLog("The parent process has closed!");
    }

    const std::string executable = platform::sys.moduleFileName();
    if (!fitsPathBuffer(executable)) {
        writeLog("\n**** Error: The executable's path is too long for an update.\n");
        return;
    }
    const std::string target = parentOf(parentOf(executable));

    writeLog("Deleting olmex.dll...");
    platform::sys.deleteFile(joinPath(target, kNativeLibraryFileName).c_str());

    writeLog("Copying myself...");
    const std::string copy = joinPath(target, ownFileName());
    writeLog(copy.c_str());
    // The running image: the file may have been replaced while the parent
    // was awaited.
    if (!fitsPathBuffer(copy) ||
        !platform::sys.copyExecutable(platform::sys.runningImagePath().c_str(), copy.c_str()))
        writeLog("\n**** Error: Failed to copy new executable to the deployment folder.\n");

    extractManifest(detectBrowserFlavour(), ownFileName(), target);
}
