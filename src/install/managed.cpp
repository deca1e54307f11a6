/*
 * Recognises a package-owned installation by a marker file beside the running executable. It picks
 * a log folder under the user's state folder and keeps it only when the log's full path fits the
 * path buffer.
 */
#include "install/managed.h"

#include "diag/log.h"
#include "install/paths.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kVendorFolder[] = "Quorvane";

}  // namespace

std::string managedMarkerPath() { return joinPath(ownDirectory(), kManagedMarkerName); }

bool isManagedInstallation() {
    return platform::sys.fileKind(managedMarkerPath().c_str()) == platform::FileKind::File;
}

std::string managedLogFolder() {
    const std::string state = platform::sys.userStateFolder();
    if (state.empty()) return std::string();
    const std::string folder = joinPath(state, kVendorFolder);
    return fitsPathBuffer(joinPath(folder, kLogFileName)) ? folder : std::string();
}

}  // namespace quorvane
