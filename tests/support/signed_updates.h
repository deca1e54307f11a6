// The signed-update table that the hosts built with the test key must pass on
// both systems: for updateDLL and updateNative, a valid signature, one
// payload byte changed, one signature byte changed, a signature by another
// key, no signature and a signature made for the other command, plus an
// older executable validly signed. Only the valid ones change anything; every
// refusal answers status 1, ends the run, logs its reason and leaves every
// file beside the host byte for byte as it was.
#pragma once

#include <string>

namespace testing_support {

// The frame body of update command `command` carrying `bytes`, with
// `signature` as its "signature" member before "data".
std::string signedUpdateFrame(const char* command, const std::string& signature,
                              const std::string& bytes);

// A signature the build made (build/<preset>/signing-fixtures/<name>.sig),
// without its line end.
std::string signingFixture(const std::string& name);

// The hosts built with the test key: "signed" (the host's version) and
// "next" (a newer one), beside the test executables.
std::string testKeyHost(const std::string& which);

// Runs every case of the table against the hosts built with the test key,
// with the test framework's non-fatal expectations.
void expectSignedUpdateTable();

}  // namespace testing_support
