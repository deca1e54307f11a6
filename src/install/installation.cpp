/*
 * Builds the paths of one flavour's installation and finds the files that replacing them has left
 * behind. installationIn derives every path from one folder and the flavour's traits, and
 * runningFlavourInstallation feeds it the detected flavour and the deployment folder. The leftover
 * functions list the folder and match each name against the installation's own file names, so
 * deletion touches only matching files.
 */
#include "install/installation.h"

#include "diag/log.h"
#include "install/manifest.h"
#include "install/paths.h"
#include "platform/platform.h"

namespace quorvane {

Installation installationIn(BrowserFlavour flavour, const std::string& folder) {
    Installation installation{};
    installation.flavour = flavour;
    installation.traits = &flavourTraits(flavour);
    const std::string executable = joinPath(folder, installation.traits->executableName);
    const std::string manifest = joinPath(folder, kManifestFileName);
    // Deployment writes nothing where these do not fit; the other names are
    // shorter, but for the staged update's, which is never written where it
    // does not fit.
    if (folder.empty() || !fitsPathBuffer(executable) || !fitsPathBuffer(manifest)) return installation;
    installation.folder = folder;
    installation.executable = executable;
    installation.manifest = manifest;
    const std::string staged = joinPath(folder, updateNameOf(installation.traits->executableName));
    // Only the staged path may be dropped on its own. updateNameOf swaps the extension for
    // "-update.exe", so "host.exe" becomes "host-update.exe", seven characters longer, and the
    // rest of the installation is still filled in without it.
    if (fitsPathBuffer(staged)) installation.staged = staged;
    installation.library = joinPath(folder, kNativeLibraryFileName);
    installation.log = joinPath(folder, kLogFileName);
    installation.versionMark = joinPath(folder, kVersionMarkFileName);
    installation.updateLock = joinPath(folder, kUpdateLockFileName);
    return installation;
}

Installation runningFlavourInstallation() {
    return installationIn(detectBrowserFlavour(), deploymentFolder());
}

bool namesManifest(const Installation& installation, const std::string& value) {
    // The text comparison answers without a file-system query when both spellings are equal.
    // sameFile catches other spellings of the same file.
    return value == installation.manifest ||
           platform::sys.sameFile(value.c_str(), installation.manifest.c_str());
}

std::vector<std::string> replacementLeftovers(const Installation& installation) {
    std::vector<std::string> names;
    std::vector<std::string> leftovers;
    if (installation.folder.empty() ||
        !platform::sys.listFolder(installation.folder.c_str(), &names))
        return leftovers;
    // The log and the update lock are not among these names, so they are never passed to
    // isReplacementLeftover as replaced files.
    const std::vector<std::string> replaced = {
        installation.traits->executableName, kManifestFileName, kNativeLibraryFileName,
        updateNameOf(installation.traits->executableName), kVersionMarkFileName};
    for (const std::string& name : names)
        if (platform::isReplacementLeftover(name, replaced))
            leftovers.push_back(joinPath(installation.folder, name));
    return leftovers;
}

void removeReplacementLeftovers(const Installation& installation) {
    for (const std::string& leftover : replacementLeftovers(installation))
        platform::sys.deleteFile(leftover.c_str());
}

}  // namespace quorvane
