// Installation of the running executable for its browser.
#pragma once

#include <string>

namespace quorvane {

// Whether a failed step shows its message box.
enum class ErrorBoxes { Shown, Quiet };

// An installation registers the manifest; an update's deployment leaves the
// registration as it is.
enum class DeployKind { Installation, Update };

// Installs `source` (used as given) for the flavour the running executable's
// name selects, logging each step:
//   1. creates the installation folder and its missing parents;
//   2. copies `source` into it under the flavour's installed name;
//   3. writes the flavour's manifest beside it;
//   4. deletes the native library file there, whatever comes of that, and
//      the leftovers of replaced files that are no longer in use;
//   5. unless an Update, registers the manifest's full path under the
//      flavour's key for the current user (on Linux: links to it from the
//      browsers' user manifest folders);
//   6. writes the entry of the system's list of installed programs (in
//      update mode too, with the running executable's version); its failure
//      is only logged.
// Stops at the first step that fails and returns false; nothing done before
// is undone. With ErrorBoxes::Shown, a failure of steps 1 to 3 and of creating the
// registry key is shown in a message box ("Quorvane Error") that tells the
// user what to do; a value that cannot be set is only logged. A path that
// does not fit the 260-character path buffers fails its step. Each result,
// and each failure, is also reported (report.h) as one line. True when every
// step the mode asks for succeeded.
bool deploy(const char* source, ErrorBoxes boxes, DeployKind kind);

// Creates `path` and every missing folder above it. On Windows a network
// path's server and share are never created. An empty path, or one longer
// than 259 characters, is refused. True when the last level was created or already
// existed; false at the first level that could not be created, without trying
// deeper ones.
bool createDirectoryTree(const std::string& path);

// Shows the maintenance error box, `text` quoted between two rules, followed
// by tips and the support address. Returns when the user has closed it.
void showMaintenanceError(const std::string& text);

// Shows the registry error box, `text` quoted between two rules, followed by
// advice and the support address. Returns when the user has closed it.
void showRegistryError(const std::string& text);

}  // namespace quorvane
