// Updates checked with the test key, through the Windows hosts built with
// it: CNG under Wine.
#include <gtest/gtest.h>

#include "signed_updates.h"

namespace {

TEST(SignedUpdates, OnlyAValidSignatureForTheCommandChangesAnything) {
    testing_support::expectSignedUpdateTable();
}

}  // namespace
