// Updates checked with the test key, through the Linux hosts built with it.
#include <gtest/gtest.h>

#include "signed_updates.h"

namespace {

TEST(SignedUpdates, OnlyAValidSignatureForTheCommandChangesAnything) {
    testing_support::expectSignedUpdateTable();
}

}  // namespace
