// Registration on Linux: a "<host>.json" link to the manifest in each
// browser's user manifest folder. There is no list of installed programs.
#include "platform/registration.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace registration {
namespace {

constexpr long kErrorAccessDenied = 5;

constexpr char kChromeKeys[] = "Software\\Google\\Chrome\\NativeMessagingHosts\\";
constexpr char kMozillaKeys[] = "Software\\Mozilla\\NativeMessagingHosts\\";

struct ManifestFolders {
    std::vector<std::string> folders;
    std::string hostName;
};

std::string environmentOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

bool isDirectory(const std::string& path) {
    return sys.fileKind(path.c_str()) == FileKind::Directory;
}

bool makeDirectories(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return isDirectory(path);
    }
}

enum class Family { None, Chromium, Mozilla };

// The browser family whose key `keyPath` is, and the host name it ends in.
Family familyOf(const char* keyPath, std::string* hostName) {
    const std::string path = keyPath;
    Family family = Family::None;
    if (path.rfind(kChromeKeys, 0) == 0) {
        family = Family::Chromium;
        *hostName = path.substr(sizeof kChromeKeys - 1);
    } else if (path.rfind(kMozillaKeys, 0) == 0) {
        family = Family::Mozilla;
        *hostName = path.substr(sizeof kMozillaKeys - 1);
    }
    if (hostName->empty() || hostName->find('/') != std::string::npos) return Family::None;
    return family;
}

std::string chromiumConfig(const std::string& home) {
    return environmentOr("CHROME_CONFIG_HOME", environmentOr("XDG_CONFIG_HOME", home + "/.config"));
}

// The Chromium-family browsers whose folders below the configuration folder
// are registered only where they exist, as each documents its user manifest
// folder: <config>/<browser>/NativeMessagingHosts.
const char* const kOtherChromiumBrowsers[] = {
    "opera", "BraveSoftware/Brave-Browser", "vivaldi", "microsoft-edge",
    "google-chrome-beta", "google-chrome-unstable",
};

// The manifest folders of the browsers that read `keyPath`; false for a key
// of no known browser, or without a home folder.
bool foldersOf(const char* keyPath, ManifestFolders* folders) {
    const std::string home = environmentOr("HOME", "");
    const Family family = familyOf(keyPath, &folders->hostName);
    if (family == Family::None || home.empty()) return false;
    if (family == Family::Chromium) {
        const std::string config = chromiumConfig(home);
        // Chrome's key is read by the whole Chromium family on Windows.
        for (const char* browser : {"google-chrome", "chromium"})
            folders->folders.push_back(config + "/" + browser + "/NativeMessagingHosts");
        for (const char* browser : kOtherChromiumBrowsers) {
            const std::string base = config + "/" + browser;
            if (isDirectory(base)) folders->folders.push_back(base + "/NativeMessagingHosts");
        }
    } else {
        folders->folders.push_back(home + "/.mozilla/native-messaging-hosts");
        // LibreWolf reads Firefox's manifests from a folder of its own.
        if (isDirectory(home + "/.librewolf"))
            folders->folders.push_back(home + "/.librewolf/native-messaging-hosts");
    }
    return true;
}

// The system-wide manifest folders each browser documents. Other browsers
// of the families have folders of their own that could not be confirmed;
// nothing is registered there.
const char* const kChromiumMachineFolders[] = {
    "/etc/opt/chrome/native-messaging-hosts",
    "/etc/chromium/native-messaging-hosts",
};
const char* const kMozillaMachineFolders[] = {
    "/usr/lib/mozilla/native-messaging-hosts",
};

// Sandboxed installations: flatpak keeps a browser's files in
// ~/.var/app/<application id>, snap in ~/snap/<name>.
const char* const kChromiumSandboxes[] = {
    ".var/app/com.google.Chrome", ".var/app/org.chromium.Chromium", ".var/app/com.brave.Browser",
    ".var/app/com.vivaldi.Vivaldi", ".var/app/com.microsoft.Edge", ".var/app/com.opera.Opera",
    "snap/chromium", "snap/brave", "snap/opera",
};
const char* const kMozillaSandboxes[] = {
    ".var/app/org.mozilla.firefox", ".var/app/io.gitlab.librewolf-community", "snap/firefox",
};

}  // namespace

std::vector<std::string> machinePlaces(const char* keyPath) {
    std::string hostName;
    std::vector<std::string> places;
    const Family family = familyOf(keyPath, &hostName);
    if (family == Family::Chromium)
        for (const char* folder : kChromiumMachineFolders)
            places.push_back(std::string(folder) + "/" + hostName + ".json");
    if (family == Family::Mozilla)
        for (const char* folder : kMozillaMachineFolders)
            places.push_back(std::string(folder) + "/" + hostName + ".json");
    return places;
}

RegistrationState readMachine(const char* place, std::string* value) {
    struct stat info {};
    if (stat(place, &info) != 0) {
        // A link whose target is gone still stands in the browser's way.
        return lstat(place, &info) == 0 ? RegistrationState::Other : RegistrationState::Missing;
    }
    if (!S_ISREG(info.st_mode)) return RegistrationState::Other;
    *value = place;
    return RegistrationState::Names;
}

std::vector<std::string> sandboxedBrowsers(const char* keyPath, bool* unsandboxed) {
    std::string hostName;
    std::vector<std::string> found;
    *unsandboxed = false;
    const std::string home = environmentOr("HOME", "");
    const Family family = familyOf(keyPath, &hostName);
    if (family == Family::None || home.empty()) return found;
    if (family == Family::Chromium) {
        const std::string config = chromiumConfig(home);
        // A Chromium-family browser that has run keeps its "Local State"
        // there; the manifest folders alone are the installation's doing.
        const auto hasRun = [&](const char* browser) {
            return sys.fileKind((config + "/" + browser + "/Local State").c_str()) == FileKind::File;
        };
        for (const char* browser : {"google-chrome", "chromium"}) *unsandboxed = *unsandboxed || hasRun(browser);
        for (const char* browser : kOtherChromiumBrowsers) *unsandboxed = *unsandboxed || hasRun(browser);
        for (const char* folder : kChromiumSandboxes)
            if (isDirectory(home + "/" + folder)) found.push_back(home + "/" + folder);
    } else {
        *unsandboxed = isDirectory(home + "/.mozilla/firefox") || isDirectory(home + "/.librewolf");
        for (const char* folder : kMozillaSandboxes)
            if (isDirectory(home + "/" + folder)) found.push_back(home + "/" + folder);
    }
    return found;
}

long createKey(const char* keyPath, RegistryKey* key) {
    auto folders = std::make_unique<ManifestFolders>();
    if (!foldersOf(keyPath, folders.get())) return kRegistryNotFound;
    for (const std::string& folder : folders->folders)
        if (!makeDirectories(folder)) return kErrorAccessDenied;
    *key = folders.release();
    return kRegistrySuccess;
}

long setDefault(RegistryKey key, const char* value, std::uint32_t /*size*/) {
    const auto* folders = static_cast<const ManifestFolders*>(key);
    long result = kRegistrySuccess;
    for (const std::string& folder : folders->folders) {
        // A new link renamed over the old one: the browser never sees none.
        const std::string link = folder + "/" + folders->hostName + ".json";
        const std::string temporary = link + ".new";
        unlink(temporary.c_str());
        if (symlink(value, temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
            unlink(temporary.c_str());
            result = kErrorAccessDenied;
        }
    }
    return result;
}

void closeKey(RegistryKey key) { delete static_cast<ManifestFolders*>(key); }

std::vector<std::string> places(const char* keyPath) {
    ManifestFolders folders;
    std::vector<std::string> links;
    if (!foldersOf(keyPath, &folders)) return links;
    for (const std::string& folder : folders.folders)
        links.push_back(folder + "/" + folders.hostName + ".json");
    return links;
}

RegistrationState read(const char* place, std::string* value) {
    struct stat info {};
    if (lstat(place, &info) != 0) return RegistrationState::Missing;
    if (!S_ISLNK(info.st_mode)) return RegistrationState::Other;
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    const ssize_t length = readlink(place, target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size())
        return RegistrationState::Other;
    target.resize(static_cast<std::size_t>(length));
    // A relative target starts from the link's own folder.
    if (target.empty() || target[0] != '/') {
        const std::string link = place;
        target = link.substr(0, link.rfind('/') + 1) + target;
    }
    *value = target;
    return RegistrationState::Names;
}

bool remove(const char* place) { return unlink(place) == 0 || errno == ENOENT; }

long writeUninstallEntry(const char*, const UninstallEntry&) { return kRegistrySuccess; }

long removeUninstallEntry(const char*) { return kRegistryNotFound; }

}  // namespace registration

const RegistrationLogTexts& registrationLogTexts() {
    static const RegistrationLogTexts texts = {
        "Linking the manifest into the browsers' manifest folders...",
        "Failed to create the browsers' manifest folders.",
        "Successfully linked the manifest into the browsers' manifest folders",
        "Failed to link the manifest into the browsers' manifest folders",
    };
    return texts;
}

}  // namespace platform
