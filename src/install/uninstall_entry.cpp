/*
 * Builds the entry for the system's list of installed programs from an Installation and writes it
 * under the flavour's host name through the platform layer; only a failed write leaves a trace, as
 * one error log line carrying the platform's result code.
 */
#include "install/uninstall_entry.h"

#include "diag/log.h"
#include "diag/version.h"
#include "install/uninstall.h"

namespace quorvane {

#ifndef QUORVANE_PUBLISHER
#error "QUORVANE_PUBLISHER names the publisher the list of installed programs shows"
#endif

namespace {

constexpr char kDisplayName[] = "Quorvane Native Messaging API Host (";
constexpr char kEntryFailed[] = "Failed to write the uninstall entry: ";

}  // namespace

platform::UninstallEntry uninstallEntryOf(const Installation& installation) {
    platform::UninstallEntry entry;
    // For a flavour whose browser name is "Firefox", the display name becomes "Quorvane Native
    // Messaging API Host (Firefox)".
    entry.displayName = kDisplayName + std::string(installation.traits->browserName) + ")";
    entry.displayVersion = getHostVersion();
    entry.publisher = QUORVANE_PUBLISHER;
    entry.installLocation = installation.folder;
    // The executable's path is quoted so that a folder with spaces stays one argument, and the
    // uninstall option follows it, so that running the command starts a removal.
    entry.uninstallString = "\"" + installation.executable + "\" " + kUninstallOption;
    return entry;
}

bool writeUninstallEntry(const Installation& installation) {
    const long result = platform::sys.writeUninstallEntry(installation.traits->hostName,
                                                          uninstallEntryOf(installation));
    if (result == platform::kRegistrySuccess) return true;
    writeErrorLog(kEntryFailed + std::to_string(static_cast<std::int32_t>(result)));
    return false;
}

}  // namespace quorvane
