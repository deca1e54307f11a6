// Registration in the current user's registry: the browsers' host keys and
// the entry of the list of installed programs.
#include "platform/registration.h"

#include <windows.h>

#include <cstring>

namespace platform {
namespace registration {
namespace {

// Places on Windows are key paths behind a hive name; keyOf strips the name back off, so read and
// remove accept exactly the strings that places and machinePlaces return.
constexpr char kPlacePrefix[] = "HKEY_CURRENT_USER\\";
constexpr char kMachinePlacePrefix[] = "HKEY_LOCAL_MACHINE\\";
constexpr char kUninstallKeys[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The key path of a place that begins with `prefix`; empty for any other
// text.
std::string keyOf(const char* place, const char* prefix = kPlacePrefix) {
    // Example: "HKEY_CURRENT_USER\Software\X" gives "Software\X"; a machine place or a shorter
    // text fails the compare and gives empty.
    const std::string text = place;
    const std::size_t length = std::strlen(prefix);
    if (text.compare(0, length, prefix) != 0) return std::string();
    return text.substr(length);
}

// The default value of `keyPath` under `root`, as a manifest path.
RegistrationState readDefault(HKEY root, const std::string& keyPath, std::string* value) {
    // An empty path, from a foreign place or the bare prefix, counts as Missing rather than
    // reading the default value of the hive itself.
    if (keyPath.empty()) return RegistrationState::Missing;
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key);
    // Only an absent key is Missing; any other failure to open, such as denied access, is Other.
    if (opened == ERROR_FILE_NOT_FOUND) return RegistrationState::Missing;
    if (opened != ERROR_SUCCESS) return RegistrationState::Other;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and byte size; the extra byte of
    // text leaves room for a terminator.
    LONG result = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
    std::string text(size + 1, '\0');
    // Only string types are read into the buffer; a value of another type ends up as Other below.
    if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ))
        result = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return RegistrationState::Other;
    // The stored size may or may not count a terminating NUL.
    text.resize(size);
    // Example: "C:\m.json" stored without its NUL has size 9 and stays 9 after both resizes;
    // stored with it, size 10 is cut to 9 by strlen.
    text.resize(std::strlen(text.c_str()));
    *value = text;
    return RegistrationState::Names;
}

// The size passed counts the terminating NUL.
LONG setText(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

LONG setNumber(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

}  // namespace

long createKey(const char* keyPath, RegistryKey* key) {
    HKEY opened = nullptr;
    DWORD disposition = 0;
    const LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr,
                                        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &opened,
                                        &disposition);
    *key = opened;
    return result;
}

// The size in bytes is stored as given, so whether it counts a terminator is up to the caller;
// readDefault reads either form.
long setDefault(RegistryKey key, const char* value, std::uint32_t size) {
    return RegSetValueExA(static_cast<HKEY>(key), nullptr, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value), size);
}

void closeKey(RegistryKey key) { RegCloseKey(static_cast<HKEY>(key)); }

std::vector<std::string> places(const char* keyPath) {
    return {std::string(kPlacePrefix) + keyPath};
}

RegistrationState read(const char* place, std::string* value) {
    return readDefault(HKEY_CURRENT_USER, keyOf(place), value);
}

std::vector<std::string> machinePlaces(const char* keyPath) {
    return {std::string(kMachinePlacePrefix) + keyPath};
}

RegistrationState readMachine(const char* place, std::string* value) {
    return readDefault(HKEY_LOCAL_MACHINE, keyOf(place, kMachinePlacePrefix), value);
}

// No sandboxed installations are looked for; every browser counts as unsandboxed.
std::vector<std::string> sandboxedBrowsers(const char*, bool* unsandboxed) {
    *unsandboxed = true;
    return {};
}

// keyOf only accepts current-user places, so a machine place returns false. A key already gone
// counts as removed.
bool remove(const char* place) {
    const std::string keyPath = keyOf(place);
    if (keyPath.empty()) return false;
    const LONG result = RegDeleteKeyA(HKEY_CURRENT_USER, keyPath.c_str());
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

// The entry lives under the current user's uninstall key, as createKey always works in
// HKEY_CURRENT_USER.
long writeUninstallEntry(const char* name, const UninstallEntry& entry) {
    const std::string keyPath = std::string(kUninstallKeys) + name;
    RegistryKey created = nullptr;
    LONG result = createKey(keyPath.c_str(), &created);
    if (result != ERROR_SUCCESS) return result;
    HKEY key = static_cast<HKEY>(created);
    // The table refers to the entry's own strings.
    const struct {
        const char* name;
        const std::string& value;
    } texts[] = {{"DisplayName", entry.displayName},
                 {"DisplayVersion", entry.displayVersion},
                 {"Publisher", entry.publisher},
                 {"InstallLocation", entry.installLocation},
                 {"UninstallString", entry.uninstallString}};
    // After the first failed write every later value is skipped, and that failure is returned once
    // the key is closed.
    for (const auto& text : texts)
        if (result == ERROR_SUCCESS) result = setText(key, text.name, text.value);
    for (const char* flag : {"NoModify", "NoRepair"})
        if (result == ERROR_SUCCESS) result = setNumber(key, flag, 1);
    RegCloseKey(key);
    return result;
}

// Unlike remove, the raw status is returned, so an entry that is already gone reports
// ERROR_FILE_NOT_FOUND.
long removeUninstallEntry(const char* name) {
    return RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(kUninstallKeys) + name).c_str());
}

}  // namespace registration

const RegistrationLogTexts& registrationLogTexts() {
    static const RegistrationLogTexts texts = {
        "Writing registry...",
        "Failed to create the registry key.",
        "Successfully registered to HKEY_CURRENT_USER",
        "Failed to register to HKEY_CURRENT_USER",
    };
    return texts;
}

}  // namespace platform
