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

// The manifest folders of the browsers that read `keyPath`; false for a key
// of no known browser, or without a home folder.
bool foldersOf(const char* keyPath, ManifestFolders* folders) {
    const std::string path = keyPath;
    const std::string home = environmentOr("HOME", "");
    if (path.rfind(kChromeKeys, 0) == 0) {
        folders->hostName = path.substr(sizeof kChromeKeys - 1);
        const std::string config = environmentOr(
            "CHROME_CONFIG_HOME", environmentOr("XDG_CONFIG_HOME", home + "/.config"));
        // Chrome's key is read by the whole Chromium family on Windows.
        for (const char* browser : {"google-chrome", "chromium"})
            folders->folders.push_back(config + "/" + browser + "/NativeMessagingHosts");
        for (const char* browser : {"opera", "BraveSoftware/Brave-Browser", "vivaldi",
                                    "microsoft-edge", "google-chrome-beta",
                                    "google-chrome-unstable"}) {
            const std::string base = config + "/" + browser;
            if (isDirectory(base)) folders->folders.push_back(base + "/NativeMessagingHosts");
        }
    } else if (path.rfind(kMozillaKeys, 0) == 0) {
        folders->hostName = path.substr(sizeof kMozillaKeys - 1);
        folders->folders.push_back(home + "/.mozilla/native-messaging-hosts");
    } else {
        return false;
    }
    return !home.empty() && !folders->hostName.empty() &&
           folders->hostName.find('/') == std::string::npos;
}

}  // namespace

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
}  // namespace platform
