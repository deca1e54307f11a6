// Running a program for which a folder cannot be written.
#pragma once

#include <unistd.h>

#include <cstdlib>

#include "host_sandbox.h"

namespace testing_support {

// Whether runWithReadOnlyFolder can work here: root writes through
// permissions and needs a mount namespace of its own.
inline bool readOnlyFoldersPossible() {
    return geteuid() != 0 || std::system("unshare -m true 2>/dev/null") == 0;
}

// runCommand with `folder` read-only for the program: for root inside a
// read-only mount of it in a mount namespace of the program's own, for
// anyone else with the folder's write permission taken away for the run.
inline CommandResult runWithReadOnlyFolder(const fs::path& folder, const std::string& executable,
                                           const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment) {
    if (geteuid() != 0) {
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
        const CommandResult result = runCommand(executable, arguments, environment);
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
        return result;
    }
    std::vector<std::string> words = {
        "-m", "sh", "-c",
        "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && shift && exec \"$@\"", "sh",
        folder.string(), executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runCommand("/usr/bin/unshare", words, environment);
}

}  // namespace testing_support
