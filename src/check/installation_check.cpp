/*
 * Walks the chain a browser follows to start the host and reports each link as one line through
 * report, followed by a result line. checkInstallation chooses the package-managed walk or the
 * user's own. Each walk builds a Walk holding the installation under check and its reinstall
 * advice. It runs the registration, manifest, executable and allowed-id checks, then the sandbox,
 * library and log-folder checks. finding formats every line and updates the Walk's counts, and
 * reportResult turns those counts into the result line and the return value.
 */
#include "check/installation_check.h"

#include <string>

#include "check/allowed_ids.h"
#include "common/json_reader.h"
#include "common/printable.h"
#include "diag/log.h"
#include "diag/report.h"
#include "install/installation.h"
#include "install/managed.h"
#include "install/paths.h"
#include "library/quorvane_library.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

// Manifests are a few hundred bytes; the browsers read no more than this.
constexpr std::size_t kManifestLimit = 1 << 20;

// What an extension that connects is told, as measured with Chromium and
// Firefox.
enum class Sees { Nothing, NotFound, Forbidden, ExecutableMissing, CannotRun };

// browserSays quotes these texts word for word. Firefox's not-found text is followed by the host
// name.
constexpr char kChromiumNotFound[] = "Specified native messaging host not found.";
constexpr char kChromiumForbidden[] = "Access to the specified native messaging host is forbidden.";
constexpr char kChromiumExited[] = "Native host has exited.";
constexpr char kFirefoxNotFound[] = "No such native application ";
constexpr char kFirefoxUnexpected[] = "An unexpected error occurred";

// Whether an error in a link keeps the browser from starting the host.
enum class Startup { Needed, NotNeeded };

// A link of the chain from the browser to the host.
struct Link {
    // A link is needed to start unless it is marked otherwise. Only an error on such a link makes
    // the result say the browser cannot start the host.
    constexpr explicit Link(const char* linkName, Startup startup = Startup::Needed)
        : name(linkName), neededToStart(startup == Startup::Needed) {}
    const char* name;
    bool neededToStart;
};

constexpr Link kLinkRegistration("registration");
constexpr Link kLinkManifest("manifest");
constexpr Link kLinkExecutable("executable");
// The library and the log matter once the host runs, not for its start.
constexpr Link kLinkLibrary("library", Startup::NotNeeded);
constexpr Link kLinkLogFolder("log folder", Startup::NotNeeded);
// Whether a browser found can start a program outside its own sandbox.
constexpr Link kLinkBrowser("browser", Startup::NotNeeded);

// The only "type" value that checkManifest accepts.
constexpr char kStdio[] = "stdio";

// A file there, but not one to read: a FIFO would keep a reader waiting for
// a writer, a device would do what devices do.
constexpr char kNotRegular[] = " is not a regular file (a FIFO, a device or a socket)";
// Nothing wrong with the file itself: a reinstall would leave it unreadable.
constexpr char kDenied[] = " cannot be read: permission denied";
// The mend offered whenever a file exists but cannot be read.
constexpr char kLetRead[] =
    "let this user read it and open the folders above it (its owner, its permissions)";

// The order matches kWords in finding, which indexes that array by the cast value.
enum class Status { Ok, Note, Warning, Error };

struct Walk {
    Installation installation;  // its manifest is the one being looked at
    std::string reinstall;  // how to mend what an installation writes
    bool managed = false;   // a package's: no updateDLL brings a library
    // errors and warnings are counted by finding. Only errors decide what reportResult returns.
    int errors = 0;
    int warnings = 0;
    bool startable = true;  // registration, manifest, path and ids are sound
};

// Declared here because its definition comes after checkInstallation, in a second anonymous
// namespace.
bool reportResult(const Walk& walk, const std::string& browser);

// Firefox gives the same "No such native application <host>" text for NotFound and Forbidden. It
// gives the unexpected-error text for both executable cases. Chromium reports a missing executable
// as "not found".
std::string browserSays(const Walk& walk, Sees sees) {
    const bool firefox = walk.installation.flavour == BrowserFlavour::Firefox;
    const std::string notFound = kFirefoxNotFound + std::string(walk.installation.traits->hostName);
    switch (sees) {
        case Sees::Nothing: return std::string();
        case Sees::NotFound: return firefox ? notFound : kChromiumNotFound;
        case Sees::Forbidden: return firefox ? notFound : kChromiumForbidden;
        case Sees::ExecutableMissing: return firefox ? kFirefoxUnexpected : kChromiumNotFound;
        case Sees::CannotRun: return firefox ? kFirefoxUnexpected : kChromiumExited;
    }
    return std::string();
}

// For example, a Warning on the library link with the mend "remove it" prints "warning: library:
// <text>. To mend: remove it".
void finding(Walk& walk, Status status, const Link& link, const std::string& text,
             const std::string& mend = std::string(), Sees sees = Sees::Nothing) {
    static const char* const kWords[] = {"ok", "note", "warning", "error"};
    std::string line = kWords[static_cast<int>(status)] + std::string(": ") + link.name + ": " + text;
    if (!mend.empty()) line += ". To mend: " + mend;
    const std::string says = browserSays(walk, sees);
    if (!says.empty()) line += ". The browser says \"" + says + "\"";
    // Paths and the manifest's texts may hold anything, escape sequences
    // included.
    report(printableText(line));
    if (status == Status::Warning) ++walk.warnings;
    if (status == Status::Error) ++walk.errors;
    // Errors on the library, log folder or browser links are counted but leave startable set.
    if (status == Status::Error && link.neededToStart) walk.startable = false;
}

// What the browser tells of `file`, whose kind is `kind`.
Sees seesForFile(const std::string& file, platform::FileKind kind) {
    switch (kind) {
        case platform::FileKind::Missing: return Sees::ExecutableMissing;
        case platform::FileKind::Directory: return Sees::CannotRun;
        case platform::FileKind::File: break;
    }
    return platform::sys.canExecute(file.c_str()) ? Sees::Nothing : Sees::CannotRun;
}

void checkRegistration(Walk& walk) {
    const Installation& installation = walk.installation;
    const std::vector<std::string> places =
        platform::sys.registrationPlaces(installation.traits->registryKey);
    // An empty list gets one error, and the loop below then reports nothing.
    if (places.empty())
        finding(walk, Status::Error, kLinkRegistration,
                "no place to register the host (is HOME set?)", walk.reinstall, Sees::NotFound);
    for (const std::string& place : places) {
        std::string value;
        switch (platform::sys.readRegistration(place.c_str(), &value)) {
            case platform::RegistrationState::Missing:
                finding(walk, Status::Error, kLinkRegistration, place + " is missing", walk.reinstall,
                        Sees::NotFound);
                break;
            case platform::RegistrationState::Other:
                finding(walk, Status::Error, kLinkRegistration,
                        place + " names no manifest (not a link, or no text value)",
                        "remove it, then " + walk.reinstall, Sees::NotFound);
                break;
            case platform::RegistrationState::Names:
                // namesManifest decides whether the value is this installation's manifest. A
                // mismatch gets no browser text, because the browser then starts whatever the
                // other manifest names.
                if (namesManifest(installation, value))
                    finding(walk, Status::Ok, kLinkRegistration, place + " names " + value);
                else
                    finding(walk, Status::Error, kLinkRegistration,
                            place + " names " + value + ", not this installation's manifest " +
                                installation.manifest + ": the browser starts what that one names",
                            walk.reinstall);
                break;
        }
    }
}

// The manifest's member `key` as text; null when it is missing or no string.
const std::string* textMember(const JsonValue& manifest, const char* key) {
    const JsonValue* member = manifest.member(key);
    return member && member->kind == JsonValue::Kind::String ? &member->text : nullptr;
}

// Reads and parses the manifest; false when there is no JSON object to look
// into further.
bool checkManifest(Walk& walk, JsonValue* manifest) {
    const Installation& installation = walk.installation;
    const std::string& path = installation.manifest;
    std::string text;
    // The read is capped at kManifestLimit. Every result other than Read is an error, and it stops
    // the walk of this manifest.
    switch (platform::sys.readRegularFile(path.c_str(), kManifestLimit, &text)) {
        case platform::ReadResult::Read:
            break;
        case platform::ReadResult::Missing:
            finding(walk, Status::Error, kLinkManifest, path + " is missing", walk.reinstall,
                    Sees::NotFound);
            return false;
        case platform::ReadResult::Denied:
            finding(walk, Status::Error, kLinkManifest, path + kDenied, kLetRead, Sees::NotFound);
            return false;
        case platform::ReadResult::Directory:
            finding(walk, Status::Error, kLinkManifest, path + " is a folder",
                    "remove it, then " + walk.reinstall, Sees::NotFound);
            return false;
        case platform::ReadResult::NotRegular:
            finding(walk, Status::Error, kLinkManifest, path + kNotRegular,
                    "remove it, then " + walk.reinstall, Sees::NotFound);
            return false;
        case platform::ReadResult::Failed:
            finding(walk, Status::Error, kLinkManifest, path + " cannot be read", walk.reinstall,
                    Sees::NotFound);
            return false;
    }
    JsonError error;
    // error.line and error.reason come from readJson and point at the first fault in the text.
    if (!readJson(text, manifest, &error)) {
        finding(walk, Status::Error, kLinkManifest,
                path + " is not valid JSON: line " + std::to_string(error.line) + ": " + error.reason,
                walk.reinstall, Sees::NotFound);
        return false;
    }
    if (manifest->kind != JsonValue::Kind::Object) {
        finding(walk, Status::Error, kLinkManifest, path + " holds no JSON object", walk.reinstall,
                Sees::NotFound);
        return false;
    }
    // The name is checked before the type, so only the first mismatch is reported. The function
    // still returns true, so the path and the ids are checked as well.
    const std::string* name = textMember(*manifest, "name");
    const std::string* type = textMember(*manifest, "type");
    const std::string hostName = installation.traits->hostName;
    if (!name || *name != hostName)
        finding(walk, Status::Error, kLinkManifest,
                path + ": \"name\" is " + (name ? "\"" + *name + "\"" : std::string("missing")) +
                    ", not \"" + hostName + "\"",
                walk.reinstall, Sees::NotFound);
    else if (!type || *type != kStdio)
        finding(walk, Status::Error, kLinkManifest,
                path + ": \"type\" is " + (type ? "\"" + *type + "\"" : std::string("missing")) +
                    ", not \"stdio\"",
                walk.reinstall, Sees::NotFound);
    else
        finding(walk, Status::Ok, kLinkManifest, path + " names the host " + hostName);
    return true;
}

// A leading separator or a drive prefix counts as absolute.
bool isAbsolute(const std::string& path) {
    return (!path.empty() && platform::isPathSeparator(path[0])) || platform::driveLength(path) > 0;
}

void checkExecutable(Walk& walk, const JsonValue& manifest) {
    const Installation& installation = walk.installation;
    const std::string* path = textMember(manifest, "path");
    if (!path) {
        finding(walk, Status::Error, kLinkExecutable, "the manifest has no \"path\"", walk.reinstall,
                Sees::NotFound);
        return;
    }
    const std::string name = installation.traits->executableName;
    // The path the installation would write into a manifest for `file`, converted to UTF-8 so it
    // can be compared with the manifest's text.
    const auto written = [&](const std::string& file) {
        return platform::sys.ansiToUtf8(
            platform::sys.manifestExecutablePath(installation.folder.c_str(), file.c_str()));
    };
    const std::string writtenName = written(name);
    std::string file;
    bool staged = false;
    // Only two paths are accepted: the executable's own name, and the staged update's name from
    // updateNameOf. Anything else is an error.
    if (*path == writtenName) {
        file = installation.executable;
    } else if (*path == written(updateNameOf(name))) {
        file = installation.staged;
        staged = true;
    } else if (isAbsolute(writtenName) && !isAbsolute(*path)) {
        // The installation writes what this system's browsers accept.
        finding(walk, Status::Error, kLinkExecutable,
                "\"path\" is " + *path + ", a relative path, which the browsers here refuse",
                walk.reinstall, Sees::NotFound);
        return;
    } else {
        // A relative path is resolved against the installation folder, so the browser's message
        // can be told from what lies there.
        file = isAbsolute(*path) ? *path : joinPath(installation.folder, *path);
        finding(walk, Status::Error, kLinkExecutable,
                "\"path\" names " + *path + ", not this installation's " + writtenName,
                walk.reinstall, seesForFile(file, platform::sys.fileKind(file.c_str())));
        return;
    }
    const platform::FileKind kind = platform::sys.fileKind(file.c_str());
    const Sees sees = seesForFile(file, kind);
    // A missing file, a folder or a file this user may not run is an error. The chmod mend is
    // offered only for a regular file.
    if (sees != Sees::Nothing) {
        finding(walk, Status::Error, kLinkExecutable,
                file + (kind == platform::FileKind::Missing     ? " is missing"
                        : kind == platform::FileKind::Directory ? " is a folder"
                                                                : " may not be run by this user"),
                kind == platform::FileKind::File ? "allow it to be run (chmod +x), or " + walk.reinstall
                                                 : walk.reinstall,
                sees);
        return;
    }
    if (staged)
        finding(walk, Status::Note, kLinkExecutable,
                file + " is a staged update: the browser's next start installs it and ends at "
                       "once, the start after that runs it");
    else
        finding(walk, Status::Ok, kLinkExecutable, file);
}

void checkAllowedIds(Walk& walk, const JsonValue& manifest) {
    const Installation& installation = walk.installation;
    const char* key = installation.traits->allowedListKey;
    // The list is the link, named by its key.
    const Link link(key);
    const bool firefox = installation.flavour == BrowserFlavour::Firefox;
    const JsonValue* list = manifest.member(key);
    if (!list || list->kind != JsonValue::Kind::Array) {
        finding(walk, Status::Error, link, "the manifest has no list \"" + std::string(key) + "\"",
                walk.reinstall, Sees::NotFound);
        return;
    }
    // An empty list is reported as Forbidden: the manifest is read, but no extension is allowed.
    if (list->items.empty()) {
        finding(walk, Status::Error, link, "the list is empty: no extension may connect",
                walk.reinstall, Sees::Forbidden);
        return;
    }
    std::string ids;
    std::string placeholder;
    int placeholders = 0;
    for (const JsonValue& item : list->items) {
        // The first faulty entry ends the check, and the entries after it are not looked at.
        if (item.kind != JsonValue::Kind::String) {
            finding(walk, Status::Error, link, "an entry is not a string", walk.reinstall,
                    Sees::NotFound);
            return;
        }
        const IdFault fault = firefox ? addonIdFault(item.text) : originFault(item.text);
        if (fault != IdFault::None) {
            finding(walk, Status::Error, link,
                    "\"" + item.text + "\" is not " +
                        (firefox ? "an add-on id (name@domain or a {GUID})"
                                 : "an origin chrome-extension://<32 letters a to p>/"),
                    walk.reinstall, fault == IdFault::Refused ? Sees::NotFound : Sees::Forbidden);
            return;
        }
        // The post-increment keeps the text of the first placeholder only, while every placeholder
        // is counted.
        if (isPlaceholderId(item.text) && placeholders++ == 0) placeholder = item.text;
        ids += (ids.empty() ? "" : " ") + item.text;
    }
    // Placeholders are only a warning: they are counted, but they neither fail the check nor make
    // the host unstartable.
    if (placeholders > 0)
        finding(walk, Status::Warning, link,
                std::to_string(placeholders) + " of " + std::to_string(list->items.size()) +
                    " ids, " + placeholder +
                    " the first, are this build's placeholders, which no "
                    "published extension has",
                "build the host with the vendor's manifest templates (QUORVANE_TEMPLATE_DIR)",
                Sees::Forbidden);
    else
        finding(walk, Status::Ok, link, ids);
}

void checkLibrary(Walk& walk) {
    const std::string& path = walk.installation.library;
    const std::string mend =
        "delete it, so that the host asks the extension for it again (updateDLL)";
    // Loading a FIFO would wait for a writer: the file is looked at, and
    // opened, first.
    std::string nothing;
    // Called with a limit of 0 for its verdict on the file, so that no FIFO is ever handed to
    // loadLibrary.
    switch (platform::sys.readRegularFile(path.c_str(), 0, &nothing)) {
        case platform::ReadResult::Missing:
            // A package-managed host gets no updateDLL, so a missing library is an error there and
            // only a note otherwise.
            if (walk.managed) {
                finding(walk, Status::Error, kLinkLibrary,
                        path + " is missing, and this host takes no updateDLL: the package brings "
                               "the library",
                        "install a package built with the library (release.sh --linux-library)");
                return;
            }
            finding(walk, Status::Note, kLinkLibrary,
                    path + " is missing: the host asks the extension for it ({\"topic\":\"getDLL\"}), "
                           "which sends it with updateDLL");
            return;
        case platform::ReadResult::Directory:
            finding(walk, Status::Error, kLinkLibrary, path + " is a folder", "remove it");
            return;
        case platform::ReadResult::NotRegular:
            finding(walk, Status::Error, kLinkLibrary, path + kNotRegular, "remove it");
            return;
        case platform::ReadResult::Denied:
            finding(walk, Status::Error, kLinkLibrary, path + kDenied, std::string(kLetRead) + ", or " + mend);
            return;
        case platform::ReadResult::Failed:
            finding(walk, Status::Error, kLinkLibrary, path + " cannot be read", mend);
            return;
        case platform::ReadResult::Read:
            break;
    }
    // Loading runs the library's own start-up code, but nothing of the host's
    // protocol: _initLibrary is only looked up.
    const platform::ModuleHandle module = platform::sys.loadLibrary(path.c_str());
    if (!module) {
        finding(walk, Status::Error, kLinkLibrary,
                path + " cannot be loaded (not a library for this system, or one it needs is missing)",
                mend);
        return;
    }
    // The module is freed before either verdict is reported.
    const bool exported = platform::sys.findSymbol(module, QUORVANE_INIT_LIBRARY_EXPORT) != nullptr;
    platform::sys.freeLibrary(module);
    if (exported)
        finding(walk, Status::Ok, kLinkLibrary, path + " loads and exports " QUORVANE_INIT_LIBRARY_EXPORT);
    else
        finding(walk, Status::Error, kLinkLibrary,
                path + " does not export " QUORVANE_INIT_LIBRARY_EXPORT, mend);
}

// A file that is created and removed at once beside the log, as the host
// writes its log and its updates there.
void checkLogFolder(Walk& walk) {
    // The folder checked is the parent of the log path.
    const std::string folder = parentOf(walk.installation.log);
    if (platform::sys.fileKind(folder.c_str()) != platform::FileKind::Directory) {
        finding(walk, Status::Error, kLinkLogFolder, folder + " is missing", walk.reinstall);
        return;
    }
    platform::Replacement* probe =
        platform::sys.beginReplacement(walk.installation.log.c_str(), platform::FileMode::Data);
    // A null probe is taken to mean the folder is not writable.
    if (!probe) {
        finding(walk, Status::Error, kLinkLogFolder,
                folder + " is not writable: the host keeps no log there" +
                    (walk.managed ? std::string() : std::string(" and takes no update")),
                "make it writable for this user");
        return;
    }
    platform::sys.finishReplacement(probe, false, platform::OldContent::RemoveNow);
    finding(walk, Status::Ok, kLinkLogFolder, folder + " is writable");
}

// Sandboxed browsers (flatpak, snap) start no program outside their sandbox
// unless the user lets them; said plainly when they are the only ones found.
void checkSandboxes(Walk& walk) {
    // sandboxedBrowsers sets unsandboxed. With sandboxed browsers found, it chooses between a note
    // and a warning.
    bool unsandboxed = true;
    const std::vector<std::string> sandboxed =
        platform::sys.sandboxedBrowsers(walk.installation.traits->registryKey, &unsandboxed);
    if (sandboxed.empty()) return;
    std::string folders;
    for (const std::string& folder : sandboxed) folders += (folders.empty() ? "" : ", ") + folder;
    if (unsandboxed)
        finding(walk, Status::Note, kLinkBrowser,
                "sandboxed browsers found (" + folders + ") may not be able to start the host; the "
                "README says what to do");
    else
        finding(walk, Status::Warning, kLinkBrowser,
                "the only browsers found run in a sandbox (" + folders + "), which may not be able "
                "to start the host, and do not read these manifest folders",
                "install the browser from the system's packages, or see the README (sandboxed "
                "browsers)");
}

// The places registered for every user: each must hold a manifest naming
// this host. A registration of the user's own is read first by the browsers
// and starts what it names instead.
bool checkMachineRegistrations(Walk& walk, std::vector<std::string>* manifests) {
    const char* key = walk.installation.traits->registryKey;
    // Any user registration that is not Missing draws a warning, even one that names no manifest.
    for (const std::string& place : platform::sys.registrationPlaces(key)) {
        std::string value;
        if (platform::sys.readRegistration(place.c_str(), &value) !=
            platform::RegistrationState::Missing)
            finding(walk, Status::Warning, kLinkRegistration,
                    place + " is a registration of this user's own, which the browsers read before "
                            "the one for every user: they start what it names",
                    "remove it (--uninstall of the user's own installation) to use this host");
    }
    const std::vector<std::string> places = platform::sys.machineRegistrationPlaces(key);
    for (const std::string& place : places) {
        std::string value;
        // A manifest path is kept only for Names. The value equals the place itself when that
        // place is the manifest file.
        switch (platform::sys.readMachineRegistration(place.c_str(), &value)) {
            case platform::RegistrationState::Missing:
                finding(walk, Status::Error, kLinkRegistration, place + " is missing", walk.reinstall,
                        Sees::NotFound);
                break;
            case platform::RegistrationState::Other:
                finding(walk, Status::Error, kLinkRegistration, place + " names no manifest",
                        walk.reinstall, Sees::NotFound);
                break;
            case platform::RegistrationState::Names:
                finding(walk, Status::Ok, kLinkRegistration,
                        value == place ? place + " is a manifest" : place + " names " + value);
                manifests->push_back(value);
                break;
        }
    }
    if (places.empty())
        finding(walk, Status::Error, kLinkRegistration, "no place to register the host for every user",
                walk.reinstall, Sees::NotFound);
    // True when at least one registration named a manifest.
    return !manifests->empty();
}

bool checkManagedInstallation() {
    const BrowserFlavour flavour = detectBrowserFlavour();
    // The third initializer sets managed, which changes the library and log-folder verdicts.
    Walk walk{installationIn(flavour, ownDirectory()),
              "install the package again (on Debian: sudo apt install --reinstall quorvane-host)",
              true};
    const std::string logFolder = managedLogFolder();
    // Left empty when the state folder is unknown; that case is reported before checkLogFolder
    // would run.
    walk.installation.log = logFolder.empty() ? std::string() : joinPath(logFolder, kLogFileName);
    const std::string browser = walk.installation.traits->browserName;
    // With no folder nothing else can be checked, so the result line is written here instead of by
    // reportResult.
    if (walk.installation.folder.empty()) {
        finding(walk, Status::Error, kLinkExecutable, "the executable's paths are too long");
        report("result: " + browser + " cannot start the host");
        return false;
    }
    report("note: installation: " + walk.installation.folder + " belongs to a package (" +
           managedMarkerPath() + "): the package manager installs, updates and removes it");
    std::vector<std::string> manifests;
    checkMachineRegistrations(walk, &manifests);
    // Each registered manifest is checked in turn through installation.manifest. Findings from all
    // of them add up in one Walk.
    for (const std::string& manifest : manifests) {
        walk.installation.manifest = manifest;
        JsonValue parsed;
        if (checkManifest(walk, &parsed)) {
            checkExecutable(walk, parsed);
            checkAllowedIds(walk, parsed);
        }
    }
    checkSandboxes(walk);
    checkLibrary(walk);
    if (walk.installation.log.empty())
        finding(walk, Status::Error, kLinkLogFolder,
                "the user's state folder is unknown (is HOME set?): the host keeps no log");
    else
        checkLogFolder(walk);
    return reportResult(walk, browser);
}

}  // namespace

bool checkInstallation() {
    // A package-managed installation is checked on its own path, with machine-wide registrations.
    if (isManagedInstallation()) return checkManagedInstallation();
    const Installation installation = runningFlavourInstallation();
    // managed stays false, so a missing library is only a note here.
    Walk walk{installation, "install again: start " +
                                std::string(installation.traits->executableName) +
                                " without arguments"};
    const std::string browser = installation.traits->browserName;
    // Nothing can be located without a folder, so the result line is written here.
    if (installation.folder.empty()) {
        finding(walk, Status::Error, kLinkManifest,
                "the user's application-data folder is unknown, or the installation's paths are "
                "too long");
        report("result: " + browser + " cannot start the host");
        return false;
    }
    checkRegistration(walk);
    JsonValue manifest;
    // Executable and ids are checked only when a JSON object was read.
    if (checkManifest(walk, &manifest)) {
        checkExecutable(walk, manifest);
        checkAllowedIds(walk, manifest);
    }
    checkSandboxes(walk);
    checkLibrary(walk);
    checkLogFolder(walk);
    return reportResult(walk, browser);
}

namespace {

bool reportResult(const Walk& walk, const std::string& browser) {
    // For example, startable with 2 errors gives "result: X can start the host, but 2 links are
    // broken". Unstartable with 1 error gives "result: X cannot start the host: 1 link is broken".
    // With no errors and 1 warning it gives "result: X can start the host (1 warning)".
    std::string result = "result: " + browser + (walk.startable ? " can" : " cannot") + " start the host";
    if (walk.errors > 0)
        result += (walk.startable ? ", but " : ": ") + std::to_string(walk.errors) +
                  (walk.errors == 1 ? " link is" : " links are") + " broken";
    else if (walk.warnings > 0)
        result += " (" + std::to_string(walk.warnings) + (walk.warnings == 1 ? " warning)" : " warnings)");
    report(result);
    // Notes and warnings never fail the check.
    return walk.errors == 0;
}

}  // namespace

}  // namespace quorvane
