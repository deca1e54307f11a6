// The user's roaming application-data folder, where the Windows host
// installs itself, as the shell names it.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace testing_support {

inline std::string roamingFolder() {
    char folder[MAX_PATH] = {};
    SHGetSpecialFolderPathA(nullptr, folder, CSIDL_APPDATA, FALSE);
    return folder;
}

// The installation folder of the Chrome flavour.
inline std::string roamingQuorvane() { return roamingFolder() + "\\Quorvane"; }

}  // namespace testing_support
