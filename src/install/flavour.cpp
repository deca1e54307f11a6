#include "install/flavour.h"

#include <cstring>

#include "common/ascii.h"
#include "install/paths.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kVendorFolder[] = "Quorvane";

// Opera has no key path of its own: Opera reads Chrome's.
const FlavourTraits kFirefox = {
    BrowserFlavour::Firefox,
    "quorvane-firefox-plugin",
    "quorvane-firefox-plugin.exe",
    "firefox",
    "com.quorvanehq.api.firefox",
    "Software\\Mozilla\\NativeMessagingHosts\\com.quorvanehq.api.firefox",
    102,
    "Firefox",
    "allowed_extensions",
};
const FlavourTraits kChrome = {
    BrowserFlavour::Chrome,
    "",
    "quorvane-chrome-plugin.exe",
    "",
    "com.quorvanehq.api",
    "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api",
    101,
    "Chrome",
    "allowed_origins",
};
const FlavourTraits kOpera = {
    BrowserFlavour::Opera,
    "quorvane-opera-plugin",
    "quorvane-opera-plugin.exe",
    "opera",
    "com.quorvanehq.api.opera",
    "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quorvanehq.api.opera",
    103,
    "Opera",
    "allowed_origins",
};

bool startsWithIgnoringAsciiCase(const std::string& text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return text.size() >= length && equalIgnoringAsciiCase(text.data(), prefix, length);
}

}  // namespace

const FlavourTraits& flavourTraits(BrowserFlavour flavour) {
    if (flavour == BrowserFlavour::Firefox) return kFirefox;
    if (flavour == BrowserFlavour::Opera) return kOpera;
    return kChrome;
}

BrowserFlavour detectBrowserFlavour() {
    const std::string name = ownFileName();
    // Firefox is asked first; Chrome has no prefix and takes every other name.
    for (const FlavourTraits* traits : {&kFirefox, &kOpera})
        if (startsWithIgnoringAsciiCase(name, traits->fileNamePrefix)) return traits->flavour;
    return BrowserFlavour::Chrome;
}

std::string deploymentFolder() {
    // Without the user's folder the pieces alone would name a folder in the
    // root of the current drive or file system: install nowhere instead.
    const std::string appData = platform::sys.appDataFolder();
    if (appData.empty()) return std::string();
    std::string folder = appData + platform::pathSeparator() + kVendorFolder;
    const char* last = flavourTraits(detectBrowserFlavour()).folderName;
    if (*last) folder += platform::pathSeparator() + std::string(last);
    return folder;
}

}  // namespace quorvane
