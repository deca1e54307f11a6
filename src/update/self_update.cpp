#include "update/self_update.h"

#include <memory>
#include <string>
#include <vector>

#include "diag/log.h"
#include "diag/version.h"
#include "install/deployment.h"
#include "install/flavour.h"
#include "install/installation.h"
#include "install/managed.h"
#include "install/manifest.h"
#include "install/paths.h"
#include "platform/platform.h"
#include "update/executable_check.h"
#include "update/installed_versions.h"
#include "update/payload.h"
#include "update/update_signature.h"
#include "update/version_order.h"

namespace quorvane {

std::uint32_t parentWaitMilliseconds = 60000;

namespace {

void logRefusal(const std::string& reason) { writeErrorLog("Update refused: " + reason); }

// Checks a signed library's version against the highest one installed here
// and records it once it is in place, all under the installation's lock, so
// that no other host's update comes between.
bool saveSignedLibrary(const BeforeReplacing& beforeReplacing, const std::string& path, const char* text,
                       std::int32_t length) {
    const std::string folder = ownDirectory();
    const UpdateLock lock(folder);
    if (!lock.held()) {
        logRefusal(kUpdateLockUnavailable);
        return false;
    }
    auto accepted = std::make_shared<std::string>();
    const std::vector<PayloadCheck> checks = {
        signatureCheck(kUpdateLibraryCommand, updateKey),
        libraryVersionCheck(installedVersion(folder, kLibraryKind), accepted)};
    if (!savePayloadToFile(beforeReplacing, path.c_str(), text, length, checks)) return false;
    // The library is in place whatever becomes of the mark; a mark that was
    // not written is logged.
    recordInstalledVersion(folder, kLibraryKind, *accepted);
    return true;
}

// A package's host takes its updates from the package manager: it writes
// nothing beside itself, and says why.
bool refusedAsManaged() {
    if (!isManagedInstallation()) return false;
    writeErrorLog(std::string("Refused: ") + kManagedReason);
    return true;
}

}  // namespace

bool updateLibrary(const BeforeReplacing& beforeReplacing, const char* text, std::int32_t length) {
    writeLog("Updating olmex.dll...");
    if (refusedAsManaged()) return false;
    // An empty path is one that did not fit: it names no file, and saving to
    // it would release the library and write a temporary file into whatever
    // the working folder is.
    const std::string path = nativeLibraryPath();
    const bool saved =
        !path.empty() && (updateKey.size > 0 ? saveSignedLibrary(beforeReplacing, path, text, length)
                                             : savePayloadToFile(beforeReplacing, path.c_str(), text, length));
    if (saved)
        writeLog("Done");
    else
        writeErrorLog("OLMEX.dll not saved.");
    return saved;
}

std::int32_t stageNativeUpdate(const BeforeReplacing& beforeReplacing, const char* text,
                               std::int32_t length) {
    writeLog("Scheduling update launch...");
    if (refusedAsManaged()) return kStagedUpdateNotWritten;
    const std::string name = updateExecutableName();
    const std::string folder = ownDirectory();
    const std::string staged = joinPath(folder, name);
    // A staged file that cannot run here, or that no browser could start
    // from a path this long, would leave the manifest naming a host that
    // never starts, and the extension no way to send another.
    std::vector<PayloadCheck> checks;
    if (updateKey.size > 0) checks.push_back(signatureCheck(kUpdateExecutableCommand, updateKey));
    checks.push_back(executableCheck(platform::ownExecutableFormat()));
    // An older executable, however validly signed, could bring back what a
    // later release mended: older than this host, or than what another host
    // of this installation has installed meanwhile. The lock keeps that
    // other host from installing between this check and the manifest.
    std::unique_ptr<UpdateLock> lock;
    if (updateKey.size > 0) {
        const std::string installed = installationIn(detectBrowserFlavour(), folder).executable;
        checks.push_back(downgradeCheck(getHostVersion(), installed));
        lock = std::make_unique<UpdateLock>(folder);
        if (!lock->held()) logRefusal(kUpdateLockUnavailable);
    }
    if (!fitsPathBuffer(staged) || (lock && !lock->held()) ||
        !savePayloadToFile(beforeReplacing, staged.c_str(), text, length, checks)) {
        writeErrorLog("Exe not saved, scheduling failed.");
        return kStagedUpdateNotWritten;
    }
    writeLog("Patching manifest file.");
    if (extractManifest(detectBrowserFlavour(), name, folder)) return kStagedUpdateDone;
    writeErrorLog("Failed to extract manifest for the update.");
    return kStagedUpdateManifestFailed;
}

bool waitForParent(std::int32_t parentId) {
    writeLogInt("Parent PID: %d", parentId);
    if (const platform::ProcessHandle parent = platform::sys.openProcess(parentId)) {
        writeLogInt("Waiting parent process %d to close...", parentId);
        const platform::WaitResult waited =
            platform::sys.waitForProcess(parent, parentWaitMilliseconds);
        platform::sys.closeProcess(parent);
        if (waited == platform::WaitResult::TimedOut) {
            writeLog("Timeout!");
            return false;
        }
        writeLog("The parent process has closed!");
    }
    return true;
}

void updateFromParent(std::int32_t parentId) {
    if (!waitForParent(parentId)) return;

    const std::string executable = platform::sys.moduleFileName();
    if (!fitsPathBuffer(executable)) {
        writeErrorLog("The executable's path is too long for an update.");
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
        !platform::sys.copyExecutable(platform::sys.runningImagePath().c_str(), copy.c_str())) {
        // The manifest keeps naming the executable that is there: naming the
        // copy that failed would leave every browser start without a host.
        writeErrorLog("Failed to copy new executable to the deployment folder.");
        return;
    }

    extractManifest(detectBrowserFlavour(), ownFileName(), target);
}

void pointManifestAtInstalledExecutable() {
    const BrowserFlavour flavour = detectBrowserFlavour();
    const std::string folder = deploymentFolder();
    const std::string name = flavourTraits(flavour).executableName;
    const std::string installed = joinPath(folder, name);
    // Replacements are whole or nothing: what is there is the executable
    // that ran before, or the new one if only the manifest failed.
    if (!folder.empty() && fitsPathBuffer(installed) &&
        platform::sys.fileKind(installed.c_str()) == platform::FileKind::File &&
        extractManifest(flavour, name, folder)) {
        writeLog("The manifest names the installed executable again.");
        return;
    }
    writeErrorLog("The manifest still names the staged executable.");
}

void installStagedUpdate() {
    writeLog("Plugin launched in update mode");
    // The running image: the file at the staged path may have been replaced
    // since this process started.
    const std::string source = platform::sys.runningImagePath();
    if (updateKey.size == 0) {
        if (!deploy(source.c_str(), ErrorBoxes::Shown, DeployKind::Update))
            pointManifestAtInstalledExecutable();
        return;
    }
    // Under the installation's lock from the version check to the manifest:
    // no host can stage or install anything in between. The folder is made
    // first so that the lock file has a place.
    const Installation installation = runningFlavourInstallation();
    createDirectoryTree(installation.folder);
    const UpdateLock lock(installation.folder);
    std::string refusal;
    if (!lock.held())
        refusal = kUpdateLockUnavailable;
    else
        refusal = installedHostVerdict(readVersionString(source.c_str()), installation.executable);
    if (!refusal.empty()) {
        // No box: the user did not start this, and nothing is wrong that
        // they could mend.
        logRefusal(refusal);
        pointManifestAtInstalledExecutable();
        return;
    }
    if (!deploy(source.c_str(), ErrorBoxes::Shown, DeployKind::Update))
        pointManifestAtInstalledExecutable();
}

}  // namespace quorvane
