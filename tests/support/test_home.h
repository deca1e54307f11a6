// A user's home folder of the test's own, into which the host installs
// itself as a user installs it, and the host's flavours.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// One flavour of the host: the executable's name, its folder below Quorvane
// (empty: none), its host name, manifest template, browser, the manifest's
// list of allowed callers, and the folders below the home where the
// browsers that read it look for it.
struct Flavour {
    std::string executableName;
    std::string folderName;
    std::string hostName;
    std::string templateName;
    std::string browser;
    std::string listKey;
    std::vector<std::string> manifestFolders;
};

// Chrome, Opera and Firefox, in that order.
extern const std::vector<Flavour> kFlavours;

class TestHome {
    TempDir dir_;

public:
    // The home, at first a new empty folder; a test may point it elsewhere.
    fs::path path = dir_.path();

    // The variables that give a process this home, free of the XDG and
    // Chrome folders the runner may have set.
    std::vector<std::string> environment() const;
    // Where the flavour with `folderName` installs: .local/share/Quorvane,
    // and below it `folderName` unless that is empty.
    fs::path installFolder(const std::string& folderName = std::string()) const;
    // The built host copied into the home's Downloads folder as `name`,
    // over an earlier copy; its path.
    fs::path download(const std::string& name) const;
};

}  // namespace testing_support
