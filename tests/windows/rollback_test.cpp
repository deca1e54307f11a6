// No rollback of an installation by the Windows hosts built with the test
// key, in the roaming folder where their staged launch installs.
#include <gtest/gtest.h>
#include <windows.h>

#include "roaming_folder.h"
#include "rollback.h"

namespace {

using namespace testing_support;

// The staged launch writes the entry of the list of installed programs.
class Rollback : public ::testing::Test {
protected:
    ~Rollback() override {
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quorvanehq.api");
    }
    InstallationPlace place{roamingQuorvane(), {}};
};

TEST_F(Rollback, AnotherHostsInstalledUpdateIsNeverUndone) { expectNoHostRollback(place); }

TEST_F(Rollback, ALibraryIsNeverOlderThanTheNewestInstalled) { expectNoLibraryRollback(place); }

TEST_F(Rollback, AnUpdateWaitsForAnotherProcesssTurnWithTheLock) { expectAnUpdateWaitsForTheLock(place); }

}  // namespace
