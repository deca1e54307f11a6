// Removal of an installation: what deploy, the updates and the host wrote
// for the running executable's flavour, and nothing else.
#pragma once

namespace quorvane {

// The option that starts a removal: alone, or followed by the id of a
// process to wait for first.
constexpr char kUninstallOption[] = "--uninstall";

enum class UninstallResult {
    Removed,     // nothing of the installation is left, or there was nothing
    HandedOver,  // a copy removes it once this process has ended
    Failed,      // something could not be removed; the rest was
};

// Removes, in this order, reporting one line for each thing removed or kept
// and logging each removal:
//   1. each registration place of the flavour's key that names this
//      installation's manifest (one naming anything else, or holding no
//      manifest path, is kept);
//   2. the entry of the system's list of installed programs;
//   3. the manifest, a staged update, the library, the mark of installed
//      versions and the updates' lock file, what replacing files left over,
//      the executable and the log in the installation's folder;
//   4. that folder once it is empty, and for Firefox and Opera the vendor
//      folder above it once that is empty too.
// When the running executable is the installed one and the system cannot
// delete a running program's file, nothing is removed here: a copy of the
// executable in the temporary folder is started with "--uninstall <this
// process's id>" to do it once this process has ended.
// Nothing is logged once this process's own log has been removed.
UninstallResult uninstall();

}  // namespace quorvane
