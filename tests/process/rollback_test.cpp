// No rollback of an installation by the Linux hosts built with the test key.
#include <gtest/gtest.h>

#include "rollback.h"
#include "test_home.h"

namespace {

using namespace testing_support;

TEST(Rollback, AnotherHostsInstalledUpdateIsNeverUndone) {
    const TestHome home;
    expectNoHostRollback({home.installFolder(), home.environment()});
}

TEST(Rollback, ALibraryIsNeverOlderThanTheNewestInstalled) {
    const TestHome home;
    expectNoLibraryRollback({home.installFolder(), home.environment()});
}

TEST(Rollback, AnUpdateWaitsForAnotherProcesssTurnWithTheLock) {
    const TestHome home;
    expectAnUpdateWaitsForTheLock({home.installFolder(), home.environment()});
}

}  // namespace
