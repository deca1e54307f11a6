#include "app/run_modes.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/help_text.h"
#include "check/installation_check.h"
#include "common/ascii.h"
#include "diag/console_report.h"
#include "diag/log.h"
#include "diag/report.h"
#include "diag/version.h"
#include "host/host_run.h"
#include "install/deployment.h"
#include "install/managed.h"
#include "install/paths.h"
#include "install/uninstall.h"
#include "platform/platform.h"
#include "update/self_update.h"

namespace quorvane {

namespace {

constexpr std::size_t kStagedSuffixLength = sizeof kUpdateSuffix - 1;
constexpr std::uint32_t kPlatformNt = 2;

constexpr char kRetryFailedText[] =
    "The installation of the advanced functions for Quorvane was not complete. Please try again.";
constexpr char kRetryFailedCaption[] = "Error";

// The 11 characters from the last '-' of word 0, folder included, spell
// "-update.exe"; whatever follows them does not matter.
bool namesStagedUpdate(const char* program) {
    const char* dash = std::strrchr(program, '-');
    return dash && std::strlen(dash) >= kStagedSuffixLength &&
           equalIgnoringAsciiCase(dash, kUpdateSuffix, kStagedSuffixLength);
}

// The options of two words, compared byte for byte.
const struct {
    const char* option;
    RunMode mode;
} kTwoWordOptions[] = {
    {"--deploy", RunMode::Deploy},       {kUninstallOption, RunMode::Uninstall},
    {"--version", RunMode::ShowVersion}, {"--help", RunMode::ShowHelp},
    {"--check", RunMode::Check},
};
// The options of three words, the third a process id.
const struct {
    const char* option;
    RunMode mode;
} kThreeWordOptions[] = {{"--update", RunMode::UpdateFromParent},
                         {kUninstallOption, RunMode::Uninstall}};

template <typename Options>
RunMode optionMode(const Options& options, const char* word) {
    for (const auto& entry : options)
        if (std::strcmp(word, entry.option) == 0) return entry.mode;
    return RunMode::Host;
}

// What an installation copies: the running image itself. Word 0 only names
// the file the process was started from, which may have been replaced since
// (or be a name the system looked up).
bool deployRunningImage(ErrorBoxes boxes) {
    return deploy(platform::sys.runningImagePath().c_str(), boxes, DeployKind::Installation);
}

// On Linux the installing modes report like any command-line program.
int installExitCode(bool installed) {
    return installed || !platform::installReportsOnConsole() ? kExitSucceeded : kExitFailed;
}

void startInstallReport() {
    if (platform::installReportsOnConsole()) startConsoleReport();
}

int runInstall(const char* program) {
    startInstallReport();
    const bool installed = deployRunningImage(ErrorBoxes::Quiet);
    if (installed) {
        finishConsoleReport(ReportOutcome::Succeeded, KeptLines::Drop);
        return kExitSucceeded;
    }
    reportError(std::string("the installation failed; trying once more with ") + program +
                " --deploy");
    finishConsoleReport(ReportOutcome::Failed, KeptLines::Drop);
    writeLog("Failed to deploy with default permissions, trying to execute as admin.");
    const char* verb = isElevationAvailable() ? "runas" : "open";
    const auto result = static_cast<std::int32_t>(
        platform::sys.shellExecute(verb, program, "--deploy", platform::kShowHide));
    writeLogInt("Execution code is: %d", result);
    if (result <= 32) {
        writeErrorLog("Error during the execution the elevated process: " + std::to_string(result));
        platform::sys.messageBox(kRetryFailedText, kRetryFailedCaption,
                                 platform::kMessageBoxIconError | platform::kMessageBoxSystemModal |
                                     platform::kMessageBoxSetForeground);
    }
    return installExitCode(false);
}

int runDeploy() {
    startInstallReport();
    const bool installed = deployRunningImage(ErrorBoxes::Shown);
    finishConsoleReport(installed ? ReportOutcome::Succeeded : ReportOutcome::Failed,
                        KeptLines::Drop);
    return installExitCode(installed);
}

// The helper copy that a Windows uninstall starts waits for its parent
// first; the parent's console, if it has one, is there only while the
// parent is.
int runUninstall(std::int32_t count, const char* const* words) {
    startConsoleReport();
    if (count == 3 && !waitForParent(static_cast<std::int32_t>(std::atoi(words[2])))) {
        reportError(std::string("process ") + words[2] +
                    " has not ended: nothing was removed; run --uninstall again");
        finishConsoleReport(ReportOutcome::Failed, KeptLines::ShowInBox);
        return kExitFailed;
    }
    const UninstallResult result = uninstall();
    // A box of the parent would hold it, and with it the copy that waits.
    finishConsoleReport(
        result == UninstallResult::Failed ? ReportOutcome::Failed : ReportOutcome::Succeeded,
        result == UninstallResult::HandedOver ? KeptLines::Drop : KeptLines::ShowInBox);
    return result == UninstallResult::Failed ? kExitFailed : kExitSucceeded;
}

// What a managed host says instead of changing itself; null for a mode that
// changes nothing of the installation.
const char* managedRefusal(RunMode mode) {
    switch (mode) {
        case RunMode::Install:
        case RunMode::Deploy:
            return "this host was installed by a package for every user of this machine: nothing "
                   "was installed; the package manager installs and updates it";
        case RunMode::UpdateFromParent:
        case RunMode::StagedUpdateLaunch:
            return "this host was installed by a package for every user of this machine: nothing "
                   "was updated; the package manager updates it";
        case RunMode::Uninstall: return platform::managedRemovalRefusal();
        default:
            return nullptr;
    }
}

// One line to the console and one to the log; the installation stays as it
// is. Refusing to install or remove is a failure for the one who asked; an
// update's modes end as they always do.
int refuseManaged(RunMode mode, const char* refusal) {
    startConsoleReport();
    reportError(refusal);
    finishConsoleReport(ReportOutcome::Failed, KeptLines::ShowInBox);
    writeErrorLog(std::string("Refused: ") + kManagedReason);
    switch (mode) {
        case RunMode::Uninstall: return kExitFailed;
        case RunMode::Install:
        case RunMode::Deploy: return installExitCode(false);
        default: return kExitSucceeded;
    }
}

// A managed host's folder is not the user's: its log goes to the user's own
// state folder, or nowhere.
void placeManagedLog() {
    const std::string folder = managedLogFolder();
    placeLogIn(!folder.empty() && createDirectoryTree(folder) ? folder : std::string());
}

int runCheck() {
    startConsoleReport();
    const bool startable = checkInstallation();
    finishConsoleReport(startable ? ReportOutcome::Succeeded : ReportOutcome::Failed,
                        KeptLines::ShowInBox);
    return startable ? kExitSucceeded : kExitFailed;
}

// A host run with a terminal on standard input was started by a person, not
// a browser: frames would only garble the terminal, and nothing would ever
// answer them.
int refuseTerminal() {
    const std::string line = ownFileName() +
                             ": this is the native-messaging host of the Quorvane browser extension; a "
                             "browser starts it and talks to it through pipes, not a terminal. See " +
                             ownFileName() + " --help.\n";
    writeLog("Standard input is a terminal: no host run");
    if (platform::sys.openConsole())
        platform::sys.writeConsole(platform::ConsoleStream::Error, line.data(), line.size());
    return kExitAtTerminal;
}

// Prints `text`, a whole text of lines.
int runPrint(const std::string& text) {
    startConsoleReport();
    report(text.substr(0, text.size() - (!text.empty() && text.back() == '\n')));
    finishConsoleReport(ReportOutcome::Succeeded, KeptLines::ShowInBox);
    return kExitSucceeded;
}

}  // namespace

RunMode classifyCommandLine(std::int32_t count, const char* const* words) {
    if (count == 2 && std::strcmp(words[1], "--test") == 0) return RunMode::DryRun;
    if (count >= 1 && namesStagedUpdate(words[0])) return RunMode::StagedUpdateLaunch;
    if (count == 1) return RunMode::Install;
    if (count == 2) return optionMode(kTwoWordOptions, words[1]);
    if (count == 3) return optionMode(kThreeWordOptions, words[1]);
    return RunMode::Host;
}

bool isElevationAvailable() {
    const platform::OsVersion version = platform::sys.osVersion();
    if (!version.known || version.platformId != kPlatformNt) return false;
    return !(version.major == 5 && version.minor == 1);
}

int runEntryPoint(std::int32_t count, const char* const* words) {
    const bool managed = isManagedInstallation();
    if (managed) placeManagedLog();
    writeLog("Started");
    const RunMode mode = classifyCommandLine(count, words);
    if (count >= 1) writeLog(("Location: " + std::string(words[0])).c_str());
    writeLogInt("With command: %d", static_cast<std::int32_t>(mode));

    if (const char* refusal = managed ? managedRefusal(mode) : nullptr) {
        const int refusedCode = refuseManaged(mode, refusal);
        if (mode != RunMode::Install) writeLog("Exit");
        return refusedCode;
    }

    int exitCode = kExitSucceeded;
    switch (mode) {
        case RunMode::DryRun: break;
        case RunMode::Host:
            if (platform::hostRunRefusesTerminal() && platform::sys.inputIsTerminal()) {
                exitCode = refuseTerminal();
                break;
            }
            runHost();
            break;
        case RunMode::Install: return runInstall(words[0]);
        case RunMode::Deploy: exitCode = runDeploy(); break;
        case RunMode::UpdateFromParent:
            if (count == 3) updateFromParent(static_cast<std::int32_t>(std::atoi(words[2])));
            break;
        case RunMode::StagedUpdateLaunch: installStagedUpdate(); break;
        case RunMode::Uninstall:
            exitCode = runUninstall(count, words);
            // An uninstall run from the installation has removed its log.
            if (platform::sys.fileKind(logFilePath().c_str()) == platform::FileKind::Missing)
                return exitCode;
            break;
        case RunMode::ShowVersion: exitCode = runPrint(getHostVersion() + "\n"); break;
        case RunMode::ShowHelp:
            exitCode = runPrint(helpText(
                ownFileName(), getHostVersion(),
                HelpFacts{!platform::installReportsOnConsole(), platform::hostRunRefusesTerminal()}));
            break;
        case RunMode::Check: exitCode = runCheck(); break;
    }
    writeLog("Exit");
    return exitCode;
}

}  // namespace quorvane
