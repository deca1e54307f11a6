#include "install/deployment.h"

#include "diag/log.h"
#include "diag/report.h"
#include "install/flavour.h"
#include "install/installation.h"
#include "install/manifest.h"
#include "install/paths.h"
#include "install/uninstall_entry.h"
#include "platform/platform.h"

namespace quorvane {

#ifndef QUORVANE_SUPPORT_ADDRESS
#error "QUORVANE_SUPPORT_ADDRESS names the address that ends the error dialogs"
#endif

namespace {

constexpr char kUsingFolder[] = "Using folder for deployment: ";
constexpr char kCreatedDirectory[] = "Created directory with result: %d";
constexpr char kCopying[] = "Copying myself...";
constexpr char kCopyFailed[] = "Failed to copy new executable to the deployment folder.";
constexpr char kManifestFailed[] = "Failed to extract manifest.";
constexpr char kDeletingLibrary[] = "Deleting olmex.dll...";

constexpr char kInstalled[] = "installed ";
constexpr char kWroteManifest[] = "wrote ";
constexpr char kCannotCreateFolder[] = "cannot create the folder ";
constexpr char kCannotCopy[] = "cannot copy the executable to ";
constexpr char kCannotWriteManifest[] = "cannot write the manifest ";

constexpr char kErrorCaption[] = "Quorvane Error";
constexpr char kFolderErrorStart[] = "There was a problem while creating folder \"";
constexpr char kFolderErrorEnd[] =
    "\"\r\n\r\nPlease create this folder manually, then restart the installation.";
constexpr char kCopyErrorText[] = "Error copying native host to:\r\n";
constexpr char kManifestErrorText[] = "Error copying manifest file to:\r\n";
constexpr char kRegistryErrorText[] = "Error registering Quorvane Native Host";

constexpr char kRule[] = "-----------------------------------------------------";
constexpr char kMaintenanceStart[] = "There was a problem during the Quorvane maintenance:\r\n\r\n";
constexpr char kMaintenanceEnd[] =
    "\r\n\r\nTIPS TO SOLVE THIS PROBLEM:\r\n\r\n"
    "1. Make sure the advanced version of Quorvane is not running.\r\n"
    "2. Make sure the destination folder exists. Create it manually.\r\n"
    "3. Make sure the destination folder is writable.\r\n"
    "4. You may also try running this executable with admin privileges.\r\n\r\n"
    "If nothing helps, please report this error to: " QUORVANE_SUPPORT_ADDRESS;
constexpr char kRegistryStart[] = "There was a problem during accessing registry:\r\n\r\n";
constexpr char kRegistryEnd[] =
    "\r\n\r\nPlease try again or run this file with admin privileges.\r\n"
    "If nothing helps, please report this error to: " QUORVANE_SUPPORT_ADDRESS;

void showError(const std::string& text) {
    platform::sys.messageBox(text.c_str(), kErrorCaption, platform::kMessageBoxIconError);
}

std::string quotedBetweenRules(const std::string& text) {
    return std::string(kRule) + "\r\n\"" + text + "\"\r\n" + kRule;
}

// The message box of a failed step: the function that shows it, and its text.
struct ErrorBox {
    void (*show)(const std::string&);
    std::string text;
};

// Every step's failure ends the same way: its log line (if any), the line
// reported (if any), then its box unless the caller asked for quiet.
bool fail(const char* logLine, const std::string& reported, const ErrorBox& box, ErrorBoxes boxes) {
    if (logLine) writeErrorLog(logLine);
    if (!reported.empty()) reportError(reported);
    if (boxes == ErrorBoxes::Shown) box.show(box.text);
    return false;
}

// One line for each place a browser looks the host up: registered when it
// names the manifest now.
void reportRegistration(const char* keyPath, const std::string& manifestPath) {
    if (!reporting()) return;
    for (const std::string& place : platform::sys.registrationPlaces(keyPath)) {
        std::string value;
        if (platform::sys.readRegistration(place.c_str(), &value) ==
                platform::RegistrationState::Names &&
            value == manifestPath)
            report("registered " + place + " -> " + manifestPath);
        else
            reportError("cannot register " + place + " -> " + manifestPath);
    }
}

// Registers `manifestPath` under `keyPath`. The key is closed whatever
// becomes of the value.
bool registerManifest(const char* keyPath, const std::string& manifestPath, ErrorBoxes boxes) {
    const platform::RegistrationLogTexts& texts = platform::registrationLogTexts();
    writeLog(texts.writing);
    platform::RegistryKey key = nullptr;
    if (platform::sys.registryCreateKey(keyPath, &key) != platform::kRegistrySuccess) {
        reportRegistration(keyPath, manifestPath);
        return fail(texts.keyFailed, std::string(), ErrorBox{showRegistryError, kRegistryErrorText},
                    boxes);
    }
    const long result = platform::sys.registrySetDefault(
        key, manifestPath.c_str(), static_cast<std::uint32_t>(manifestPath.size() + 1));
    platform::sys.registryCloseKey(key);
    // The box is left out on purpose: the key itself could be written.
    writeLog(result == platform::kRegistrySuccess ? texts.registered : texts.notRegistered);
    reportRegistration(keyPath, manifestPath);
    return result == platform::kRegistrySuccess;
}

}  // namespace

bool deploy(const char* source, ErrorBoxes boxes, DeployKind kind) {
    const std::string folder = deploymentFolder();
    const Installation installation = installationIn(detectBrowserFlavour(), folder);
    const FlavourTraits& traits = *installation.traits;

    writeLog((kUsingFolder + folder).c_str());
    const bool created = createDirectoryTree(folder);
    writeLogInt(kCreatedDirectory, created ? 1 : 0);
    if (!created)
        return fail(nullptr, kCannotCreateFolder + folder,
                    ErrorBox{showError, kFolderErrorStart + folder + kFolderErrorEnd}, boxes);

    writeLog(kCopying);
    // A target too long for the path buffers is refused like a failed copy,
    // never copied to a shortened path.
    const std::string target = joinPath(folder, traits.executableName);
    if (!fitsPathBuffer(target) || !platform::sys.copyExecutable(source, target.c_str()))
        return fail(kCopyFailed, kCannotCopy + target,
                    ErrorBox{showMaintenanceError, kCopyErrorText + target}, boxes);
    report(kInstalled + target);

    const std::string manifestPath = joinPath(folder, kManifestFileName);
    if (!extractManifest(installation.flavour, traits.executableName, folder))
        return fail(kManifestFailed, kCannotWriteManifest + manifestPath,
                    ErrorBox{showMaintenanceError, kManifestErrorText + manifestPath}, boxes);
    report(kWroteManifest + manifestPath);

    // The library's name is shorter than the manifest's, which fitted; and
    // a library that stays is no reason to fail the installation.
    writeLog(kDeletingLibrary);
    platform::sys.deleteFile(joinPath(folder, kNativeLibraryFileName).c_str());
    // Old executables that Windows renamed aside while hosts ran them can go
    // once those hosts have ended; one still running stays for next time.
    removeReplacementLeftovers(installation);

    // The entry's failure is only logged: browsers do not need it. The
    // staged launch writes it too, with the new version.
    if (kind == DeployKind::Update) {
        if (!installation.folder.empty()) writeUninstallEntry(installation);
        return true;
    }
    // extractManifest has written to this path, so it fits the buffers.
    if (!registerManifest(traits.registryKey, manifestPath, boxes)) return false;
    if (!installation.folder.empty()) writeUninstallEntry(installation);
    return true;
}

bool createDirectoryTree(const std::string& path) {
    if (path.empty() || !fitsPathBuffer(path)) return false;
    // The first four backslashes of "\\server\share\" begin names the
    // machine owns: neither server nor share can be created.
    const char separator = platform::pathSeparator();
    const bool network = platform::isNetworkPath(path);
    int separators = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != separator) continue;
        if (++separators <= 4 && network) continue;
        const std::string level = path.substr(0, i + 1);
        if (platform::sys.pathExists(level.c_str())) continue;
        if (platform::sys.createDirectory(level.c_str()) == platform::DirectoryResult::Failed)
            return false;
    }
    return platform::sys.createDirectory(path.c_str()) != platform::DirectoryResult::Failed;
}

void showMaintenanceError(const std::string& text) {
    showError(kMaintenanceStart + quotedBetweenRules(text) + kMaintenanceEnd);
}

void showRegistryError(const std::string& text) {
    showError(kRegistryStart + quotedBetweenRules(text) + kRegistryEnd);
}

}  // namespace quorvane
