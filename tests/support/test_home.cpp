/*
 * Defines the three host flavours and what a TestHome gives a process: its environment, its
 * installation folder under .local/share/Quorvane, and a copy of the built host in its Downloads
 * folder.
 */
#include "test_home.h"

#include "host_sandbox.h"

namespace testing_support {
namespace {

// The Google Chrome and Chromium manifest folders, shared by Chrome and Opera.
const std::vector<std::string> kChromiumFamily = {".config/google-chrome/NativeMessagingHosts",
                                                  ".config/chromium/NativeMessagingHosts"};

}  // namespace

// Chrome's folder name is empty, so it installs straight into Quorvane; only Firefox uses
// allowed_extensions and a manifest folder of its own.
const std::vector<Flavour> kFlavours = {
    {"quorvane-chrome-plugin.exe", "", "com.quorvanehq.api", "chrome", "Chrome", "allowed_origins",
     kChromiumFamily},
    {"quorvane-opera-plugin.exe", "opera", "com.quorvanehq.api.opera", "opera", "Opera", "allowed_origins",
     kChromiumFamily},
    {"quorvane-firefox-plugin.exe", "firefox", "com.quorvanehq.api.firefox", "firefox", "Firefox",
     "allowed_extensions", {".mozilla/native-messaging-hosts"}},
};

std::vector<std::string> TestHome::environment() const {
    // The XDG and Chrome variables get empty values, replacing any the runner set.
    return {"HOME=" + path.string(), "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "CHROME_CONFIG_HOME=",
            "XDG_STATE_HOME="};
}

fs::path TestHome::installFolder(const std::string& folderName) const {
    const fs::path base = path / ".local/share/Quorvane";
    return folderName.empty() ? base : base / folderName;
}

fs::path TestHome::download(const std::string& name) const {
    const fs::path downloads = path / "Downloads";
    // create_directories does nothing when Downloads exists, and overwrite_existing lets a name be
    // downloaded again.
    fs::create_directories(downloads);
    const fs::path file = downloads / name;
    fs::copy_file(builtHost(), file, fs::copy_options::overwrite_existing);
    return file;
}

}  // namespace testing_support
