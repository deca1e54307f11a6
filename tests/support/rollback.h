// What keeps an installation of the hosts built with the test key from going
// back to an older host or library, on both systems: the scenarios run in an
// installation folder of the Chrome flavour, where the staged launch
// installs.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace testing_support {

// Where the scenarios install: the Chrome flavour's installation folder, as
// the host finds it when started with `environment` added to its own.
struct InstallationPlace {
    fs::path folder;
    std::vector<std::string> environment;
};

// Two hosts at once: one has its staged update to the next version
// installed by the staged launch while the other, still the old version, is
// sent the validly signed old version and refuses it. The staged launch of
// an older executable over a newer installed one refuses too and points the
// manifest back; the same version is accepted by both.
void expectNoHostRollback(const InstallationPlace& place);

// Sequences of library updates (the sample library 1.0.0.1, its newer
// 2.0.0.1, one without a version), with a staged launch that deletes the
// library in between, and a damaged mark: what is accepted, what is refused
// and why, and which library and mark are left.
void expectNoLibraryRollback(const InstallationPlace& place);

// A host sent a library while another process holds the installation's
// lock answers nothing and writes nothing until the lock is given back.
void expectAnUpdateWaitsForTheLock(const InstallationPlace& place);

}  // namespace testing_support
