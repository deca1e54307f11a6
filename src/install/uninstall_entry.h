// The installation's entry in the system's list of installed programs (on
// Windows "Apps & features"; Linux has none).
#pragma once

#include "install/installation.h"
#include "platform/platform.h"

namespace quorvane {

// The entry that removes `installation`: named after the flavour's host
// name; its display name "Quorvane Native Messaging API Host (<browser>)", the
// running executable's version, the publisher the build names, the folder,
// and the installed executable with "--uninstall" as its command line.
platform::UninstallEntry uninstallEntryOf(const Installation& installation);

// Writes that entry. A failure is logged and returns false; a success adds
// no log line.
bool writeUninstallEntry(const Installation& installation);

}  // namespace quorvane
