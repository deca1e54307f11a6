#include "app/run_modes.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/ascii.h"
#include "diag/log.h"
#include "host/host_run.h"
#include "install/deployment.h"
#include "install/self_update.h"
#include "platform/platform.h"

namespace {

constexpr char kStagedSuffix[] = "-update.exe";
constexpr std::size_t kStagedSuffixLength = sizeof kStagedSuffix - 1;
constexpr std::uint32_t kPlatformNt = 2;

constexpr char kRetryFailedText[] =
    "The installation of the advanced functions for Quorvane was not complete. Please try again.";
constexpr char kRetryFailedCaption[] = "Error";

// The 11 characters from the last '-' of word 0, folder included, spell
// "-update.exe"; whatever follows them does not matter.
bool namesStagedUpdate(const char* program) {
    const char* dash = std::strrchr(program, '-');
    return dash && std::strlen(dash) >= kStagedSuffixLength &&
           equalIgnoringAsciiCase(dash, kStagedSuffix, kStagedSuffixLength);
}

// What an installation copies: the running image itself. Word 0 only names
// the file the process was started from, which may have been replaced since
// (or be a name the system looked up).
bool deployRunningImage(bool quiet, bool updateMode) {
    return deploy(platform::sys.runningImagePath().c_str(), quiet, updateMode);
}

int runInstall(const char* program) {
    if (deployRunningImage(true, false)) return 0;
    writeLog("Failed to deploy with default permissions, trying to execute as admin.");
    const char* verb = isElevationAvailable() ? "runas" : "open";
    const auto result = static_cast<std::int32_t>(
        platform::sys.shellExecute(verb, program, "--deploy", platform::kShowHide));
    writeLogInt("Execution code is: %d", result);
    if (result <= 32) {
        writeLogInt("\n**** Error: Error during the execution the elevated process: %d\n", result);
        platform::sys.messageBox(kRetryFailedText, kRetryFailedCaption,
                                 platform::kMessageBoxIconError | platform::kMessageBoxSystemModal |
                                     platform::kMessageBoxSetForeground);
    }
    return 0;
}

}  // namespace

RunMode classifyCommandLine(std::int32_t count, const char* const* words) {
    if (count == 2 && std::strcmp(words[1], "--test") == 0) return DryRun;
    if (count >= 1 && namesStagedUpdate(words[0])) return StagedUpdateLaunch;
    if (count == 1) return Install;
    if (count == 2) return std::strcmp(words[1], "--deploy") == 0 ? Deploy : Host;
    if (count == 3) return std::strcmp(words[1], "--update") == 0 ? UpdateFromParent : Host;
    return Host;
}

bool isElevationAvailable() {
    const platform::OsVersion version = platform::sys.osVersion();
    if (!version.known || version.platformId != kPlatformNt) return false;
    return !(version.major == 5 && version.minor == 1);
}

int runEntryPoint(std::int32_t count, const char* const* words) {
    writeLog("Started");
    const RunMode mode = classifyCommandLine(count, words);
    if (count >= 1) writeLog(("Location: " + std::string(words[0])).c_str());
    writeLogInt("With command: %d", mode);

    switch (mode) {
        case DryRun:
            break;
        case Host:
            runHost();
            break;
        case Install:
            return runInstall(words[0]);
        case Deploy:
            deployRunningImage(false, false);
            break;
        case UpdateFromParent:
            if (count == 3) updateFromParent(static_cast<std::int32_t>(std::atoi(words[2])));
            break;
        case StagedUpdateLaunch:
            writeLog("Plugin launched in update mode");
            if (!deployRunningImage(false, true)) pointManifestAtInstalledExecutable();
            break;
    }
    writeLog("Exit");
    return 0;
}
