// The browsers one executable serves, everything that differs between them,
// and which of them the running executable serves for installation.
#pragma once

#include <cstdint>
#include <string>

#include "common/browser_flavour.h"

namespace quorvane {

struct FlavourTraits {
    BrowserFlavour flavour;
    // The start of an executable's file name that selects the flavour,
    // compared without regard to ASCII case; empty for Chrome, the fallback.
    const char* fileNamePrefix;
    // The installed executable's file name.
    const char* executableName;
    // The installation folder's last level below "Quorvane"; empty for
    // Chrome, whose folder is "Quorvane" itself.
    const char* folderName;
    // The native-messaging host name, also the manifest's "name".
    const char* hostName;
    // The key under the current user's registry key that names the manifest.
    const char* registryKey;
    // The "TEXT" resource that holds the manifest template.
    std::uint16_t templateId;
    // The browser's name, as the user knows it.
    const char* browserName;
    // The manifest's list of the extensions that may start the host.
    const char* allowedListKey;
};

// The traits of `flavour`.
const FlavourTraits& flavourTraits(BrowserFlavour flavour);

// The flavour the running executable's file name selects: 1 when it begins
// with "quorvane-firefox-plugin", else 6 when it begins with
// "quorvane-opera-plugin", else 5. Letter case does not matter.
BrowserFlavour detectBrowserFlavour();

// The installation folder of the running executable's flavour, without a
// trailing separator: the user's roaming application-data folder, then
// "Quorvane", then the flavour's folder name if it has one. Empty when the
// application-data folder is unknown.
std::string deploymentFolder();

}  // namespace quorvane
