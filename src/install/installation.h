// What an installation of the running executable's flavour consists of, and
// where: the files deploy writes, the update stages and the host leaves.
#pragma once

#include <string>
#include <vector>

#include "install/flavour.h"

namespace quorvane {

struct Installation {
    BrowserFlavour flavour;
    const FlavourTraits* traits;
    // Empty when the user's application-data folder is unknown, or when the
    // executable's or the manifest's path would not fit the 260-character
    // path buffers; the paths below are then empty too.
    std::string folder;
    std::string executable;
    std::string manifest;
    std::string staged;  // a staged update of the executable; empty where none fits
    std::string library;
    std::string log;
    std::string versionMark;  // the highest versions installed (installed_versions.h)
    std::string updateLock;
};

// The installation of `flavour` in `folder`.
Installation installationIn(BrowserFlavour flavour, const std::string& folder);

// The installation of the running executable's flavour (deploymentFolder).
Installation runningFlavourInstallation();

// Whether a registration's `value` names the installation's manifest: the
// path deploy wrote, or another path to the same file.
bool namesManifest(const Installation& installation, const std::string& value);

// The paths of the files in the installation's folder that replacing its
// files has left over (see platform::isReplacementLeftover).
std::vector<std::string> replacementLeftovers(const Installation& installation);

// Deletes those leftovers that can be deleted; one still in use stays.
void removeReplacementLeftovers(const Installation& installation);

}  // namespace quorvane
