// Installations that a package owns for every user of a machine: the
// package manager installs, updates and removes them, never the host.
#pragma once

#include <string>

namespace quorvane {

// The file a package installs beside the executables it owns. Only whoever
// may write to that folder can add or remove it; in a package's folder that
// is the administrator alone, so no user can make a packaged host write
// beside itself.
constexpr char kManagedMarkerName[] = "quorvane-managed";

// Why a managed host changes nothing of itself, as its log says it.
constexpr char kManagedReason[] = "updates are managed by the package that installed this host";

// Whether the running executable's folder holds the marker, a file (or a
// link to one).
bool isManagedInstallation();

// The marker's path beside the running executable.
std::string managedMarkerPath();

// The folder a managed host keeps its log in, as its own folder is not the
// user's to write: the user's state folder, then "Quorvane". Empty when the
// state folder is unknown or the log's path would not fit the path buffers.
std::string managedLogFolder();

}  // namespace quorvane
