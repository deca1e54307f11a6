/*
 * Removes the running flavour's installation: its registrations, its entry in the list of
 * installed programs, its files and its folders. Each part is reported as removed, kept or failed.
 * If the running executable is the installed one and the platform cannot delete a running
 * executable, uninstall hands the work to a copy in the temporary folder. Otherwise it removes the
 * parts in a fixed order and counts outcomes in a Removal. Registrations naming another manifest
 * and folders that still hold files are kept rather than counted as failures, and any single
 * failure makes the result Failed.
 */
#include "install/uninstall.h"

#include <string>
#include <vector>

#include "diag/log.h"
#include "diag/report.h"
#include "install/installation.h"
#include "install/paths.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kUninstalling[] = "Uninstalling from folder: ";
constexpr char kRemovedLine[] = "Removed: ";
constexpr char kRemoveFailedLine[] = "Failed to remove ";
constexpr char kHandingOver[] = "Handing the removal over to ";
constexpr char kHelperSuffix[] = "-uninstall.exe";

constexpr char kNoFolder[] =
    "the user's application-data folder is unknown, or the installation's paths are too long: "
    "nothing was removed";
constexpr char kEntry[] = "the entry of the list of installed programs (";
constexpr char kInUse[] = "it may be in use (close the browsers) or not writable";
constexpr char kOtherValue[] = "it names another manifest: ";
constexpr char kNoManifestPath[] = "it is not a registration made by the installation";
constexpr char kNotEmpty[] = "it is not empty";

// Only failed decides the result; removed merely chooses between the two success messages.
struct Removal {
    int removed = 0;
    int failed = 0;
    // False once the log this process writes to is gone: a line would
    // bring it back.
    bool logging = true;
};

void removed(Removal& removal, const std::string& what) {
    ++removal.removed;
    if (removal.logging) writeLog((kRemovedLine + what).c_str());
    report("removed " + what);
}

void failed(Removal& removal, const std::string& what, const std::string& why) {
    ++removal.failed;
    if (removal.logging) writeErrorLog(kRemoveFailedLine + what);
    reportError("cannot remove " + what + ": " + why);
}

void kept(const std::string& what, const std::string& why) { report("kept " + what + ": " + why); }

void removeRegistrations(const Installation& installation, Removal& removal) {
    for (const std::string& place :
         platform::sys.registrationPlaces(installation.traits->registryKey)) {
        std::string value;
        const platform::RegistrationState state =
            platform::sys.readRegistration(place.c_str(), &value);
        // A missing registration is neither reported nor counted.
        if (state == platform::RegistrationState::Missing) continue;
        if (state == platform::RegistrationState::Other) {
            kept(place, kNoManifestPath);
        } else if (!namesManifest(installation, value)) {
            kept(place, kOtherValue + value);
        } else if (platform::sys.removeRegistration(place.c_str())) {
            removed(removal, "registration " + place);
        } else {
            failed(removal, "registration " + place, kInUse);
        }
    }
}

void removeUninstallEntry(const Installation& installation, Removal& removal) {
    const std::string what = kEntry + std::string(installation.traits->hostName) + ")";
    const long result = platform::sys.removeUninstallEntry(installation.traits->hostName);
    // An entry that is not found counts as nothing; any other registry error counts as a failure.
    if (result == platform::kRegistrySuccess) removed(removal, what);
    else if (result != platform::kRegistryNotFound) failed(removal, what, kInUse);
}

void removeFile(const std::string& path, Removal& removal) {
    // Empty paths, which are parts whose paths did not fit, and anything that is not a plain file
    // are skipped silently, so absent parts never count as failures.
    if (path.empty() || platform::sys.fileKind(path.c_str()) != platform::FileKind::File) return;
    if (platform::sys.deleteFile(path.c_str())) removed(removal, path);
    else failed(removal, path, kInUse);
}

// The installation's folder, and for a flavour with a folder of its own the
// vendor folder above it, which Chrome's installation shares.
void removeFolders(const Installation& installation, Removal& removal) {
    std::vector<std::string> folders = {installation.folder};
    // An empty folderName means the installation folder is itself the vendor folder, so there is
    // no parent to try.
    if (*installation.traits->folderName) folders.push_back(parentOf(installation.folder));
    for (const std::string& folder : folders) {
        if (platform::sys.fileKind(folder.c_str()) != platform::FileKind::Directory) continue;
        if (platform::sys.removeDirectory(folder.c_str())) {
            removed(removal, "folder " + folder);
            continue;
        }
        // When a removal fails, a folder that still lists entries is kept, while an empty folder
        // or a failed listing counts as a failure.
        std::vector<std::string> names;
        if (platform::sys.listFolder(folder.c_str(), &names) && !names.empty())
            kept(folder, kNotEmpty);
        else
            failed(removal, "folder " + folder, kInUse);
        // Stops at the first folder that stays, because the vendor folder above it still contains
        // it and could not be removed.
        return;
    }
}

// A copy of the running executable, named for its flavour, in the
// temporary folder, where nothing is removed.
std::string helperPath(const Installation& installation) {
    const std::string temporary = platform::sys.temporaryFolder();
    if (temporary.empty()) return std::string();
    const std::string path =
        joinPath(temporary, siblingNameOf(installation.traits->executableName, kHelperSuffix));
    return fitsPathBuffer(path) ? path : std::string();
}

UninstallResult handOver(const Installation& installation) {
    const std::string helper = helperPath(installation);
    // The copy receives the uninstall option and this process's id, in line with the report that
    // removal continues once this process has ended.
    const std::string parameters =
        std::string(kUninstallOption) + " " + std::to_string(platform::sys.currentProcessId());
    // An unknown temporary folder, an overlong helper path, a failed copy or a failed start all
    // give Failed with nothing removed.
    if (helper.empty() ||
        !platform::sys.copyExecutable(platform::sys.runningImagePath().c_str(), helper.c_str()) ||
        !platform::sys.startProcess(helper.c_str(), parameters.c_str())) {
        writeErrorLog("Failed to start the removal in " + helper);
        reportError("cannot start " + (helper.empty() ? std::string("a copy") : helper) +
                    " in the temporary folder, which removes the running executable: nothing "
                    "was removed");
        return UninstallResult::Failed;
    }
    writeLog((kHandingOver + helper).c_str());
    report("the removal continues in " + helper + " once this process has ended");
    return UninstallResult::HandedOver;
}

}  // namespace

UninstallResult uninstall() {
    const Installation installation = runningFlavourInstallation();
    const std::string product = std::string("Quorvane for ") + installation.traits->browserName;
    if (installation.folder.empty()) {
        writeErrorLog("No installation folder.");
        reportError(kNoFolder);
        return UninstallResult::Failed;
    }
    writeLog((kUninstalling + installation.folder).c_str());
    const std::string running = platform::sys.moduleFileName();
    // A hand-over happens only when the installed executable is the one running; a copy run from
    // elsewhere removes everything itself.
    if (!platform::runningExecutableDeletable() &&
        platform::sys.sameFile(running.c_str(), installation.executable.c_str()))
        return handOver(installation);
    // Compared before anything is deleted, while the installation folder still exists.
    const bool ownLog =
        platform::sys.sameFile(ownDirectory().c_str(), installation.folder.c_str());

    Removal removal;
    removeRegistrations(installation, removal);
    removeUninstallEntry(installation, removal);
    std::vector<std::string> files = {installation.manifest, installation.staged,
                                      installation.library, installation.versionMark,
                                      installation.updateLock};
    // Leftovers are listed before any file goes, so the listing sees the folder as it was.
    for (const std::string& leftover : replacementLeftovers(installation)) files.push_back(leftover);
    files.push_back(installation.executable);
    for (const std::string& file : files) removeFile(file, removal);
    // Logging stops before the log itself is removed when it is this process's log, since writing
    // another line would recreate it.
    if (ownLog) removal.logging = false;
    removeFile(installation.log, removal);
    // Folders come last, once their files are gone.
    removeFolders(installation, removal);

    // Example: two failed files and three removed parts give Failed with "2 of its parts".
    if (removal.failed > 0) {
        reportError(product + " is not completely removed: " + std::to_string(removal.failed) +
                    " of its parts could not be removed; run --uninstall again once the browsers "
                    "are closed");
        return UninstallResult::Failed;
    }
    // Finding nothing at all still counts as Removed, with the "not installed" wording.
    report(product + (removal.removed > 0 ? " is uninstalled" : " is not installed: nothing to remove"));
    return UninstallResult::Removed;
}

}  // namespace quorvane
