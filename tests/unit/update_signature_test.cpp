/*
 * Tests the checks that guard an update before it replaces a file: finding the signature member in
 * a frame's head, ordering dotted version numbers, verifying the signature through the platform's
 * cryptography, and refusing downgrades. The signature tests replace the digest and verify calls
 * with fakes that record what they receive into one FakeCrypto, reached through the global fake
 * pointer that the fixture sets and clears. savePayloadToFile runs with a single signatureCheck,
 * and each test then inspects the recorded digest input, the key and signature passed, the target
 * file, the log and what is left in the folder. The downgrade test works on real files found
 * through test_support.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/native_library.h"
#include "platform/platform.h"
#include "signed_updates.h"
#include "test_support.h"
#include "update/update_signature.h"
#include "update/version_order.h"

using namespace quorvane;

namespace {

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// 64 bytes, 0 to 63, in base64.
const std::string kSignatureText =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==";

// Each case gives the head of a frame, the text before the payload, and the expected reason, empty
// when the signature is read. The member is matched only as "signature": directly followed by the
// quote, so a blank after the colon reads as missing. The first of two members wins. 86 characters
// without padding carry all 64 bytes, while 84 carry only 63.
TEST(SignatureMember, IsFoundOnlyWhollyBeforeThePayloadAndMustBe64Bytes) {
    const struct {
        const char* name;
        std::string head;
        std::string reason;
    } cases[] = {
        {"padded", R"({"JSONCommand":"updateDLL","signature":")" + kSignatureText + "\",", ""},
        {"unpadded", R"({"signature":")" + kSignatureText.substr(0, 86) + "\",", ""},
        {"the first of two", R"({"signature":")" + kSignatureText + R"(","signature":"x",)", ""},
        {"none", R"({"JSONCommand":"updateDLL",)", kSignatureMissing},
        {"a blank after the colon", R"({"signature": ")" + kSignatureText + "\",", kSignatureMissing},
        {"empty", R"({"signature":"",)", kSignatureMalformed},
        {"63 bytes", R"({"signature":")" + kSignatureText.substr(0, 84) + "\",", kSignatureMalformed},
        {"66 bytes", R"({"signature":")" + kSignatureText.substr(0, 86) + "AAAA\",", kSignatureMalformed},
        {"not base64", R"({"signature":")" + kSignatureText.substr(0, 80) + "!!!!AA==\",", kSignatureMalformed},
        {"its end in the payload", R"({"signature":")" + kSignatureText.substr(0, 40), kSignatureMalformed},
    };
    for (const auto& c : cases) {
        // Zeroed, so the byte check below passes only if a successful read writes every byte.
        unsigned char signature[kSignatureSize] = {};
        EXPECT_EQ(readSignatureMember(c.head.data(), c.head.size(), signature), c.reason) << c.name;
        if (c.reason.empty()) {
            // A read signature must hold byte i at index i; ASSERT ends the case at the first
            // wrong byte.
            for (unsigned i = 0; i < kSignatureSize; ++i) ASSERT_EQ(signature[i], i) << c.name;
        }
    }
}

// Each case gives two versions, whether they compare, and the order, -1, 0 or 1. Missing fields
// count as zero, so 1.2 equals 1.2.0.0. Leading zeros are ignored, so 01.002 equals 1.2. Numbers
// too large for 64 bits still compare. Empty input, an empty field, a trailing dot, letters or a
// leading blank make the pair not comparable.
TEST(VersionOrder, ComparesDottedNumbersFieldByField) {
    const struct {
        const char* a;
        const char* b;
        bool comparable;
        int order;
    } cases[] = {
        {"1.0.0.1", "1.0.0.2", true, -1}, {"1.0.0.10", "1.0.0.9", true, 1},
        {"2.0", "1.99.99", true, 1},     {"1.2", "1.2.0.0", true, 0},
        {"01.002", "1.2", true, 0},      {"1.0.0.1", "1.0.0.1", true, 0},
        {"123456789012345678901", "123456789012345678900", true, 1},
        {"", "1.0", false, 0},           {"1..0", "1.0", false, 0},
        {"1.0-beta", "1.0", false, 0},   {"1.0.", "1.0", false, 0},
        {"1.0", " 1.0", false, 0},
    };
    for (const auto& c : cases) {
        // A sentinel outside -1..1 shows whether compareVersions wrote the order; a pair that does
        // not compare must leave it as it was.
        int order = 99;
        EXPECT_EQ(compareVersions(c.a, c.b, &order), c.comparable) << c.a << " against " << c.b;
        if (c.comparable) {
            EXPECT_EQ(order, c.order) << c.a << " against " << c.b;
        } else {
            EXPECT_EQ(order, 99) << "left untouched";
        }
    }
}

// ---- The check, with the system's cryptography replaced ------------------------

// What the fake cryptography was given, and what it answers.
struct FakeCrypto {
    // Every byte passed to addToDigest, concatenated across calls.
    std::string digested;
    // begun and finished count the begin and finish calls, so a test can check that each digest
    // begun is ended.
    int begun = 0;
    int finished = 0;
    std::string verifiedKey;
    std::string verifiedSignature;
    // available false makes beginDigest fail; answer is what verifySignature returns.
    bool available = true;
    platform::SignatureResult answer = platform::SignatureResult::Valid;
};
// The FakeCrypto of the running test: the fixture's constructor sets it and its destructor clears
// it.
FakeCrypto* fake = nullptr;
// A non-null handle for beginDigest to return; the fakes never read through it, so it only has to
// differ from null.
platform::Digest* const kDigest = reinterpret_cast<platform::Digest*>(&fake);

// Counts every attempt, failed ones included, then returns null when the cryptography is marked
// unavailable.
platform::Digest* fakeBegin() {
    ++fake->begun;
    return fake->available ? kDigest : nullptr;
}
bool fakeAdd(platform::Digest*, const void* data, std::size_t size) {
    fake->digested.append(static_cast<const char*>(data), size);
    return true;
}
// Fills the 32-byte result with a fixed byte; fakeVerify ignores the digest, so its value does not
// matter.
bool fakeFinish(platform::Digest*, unsigned char* out) {
    ++fake->finished;
    if (out) std::fill(out, out + 32, 0xd1);
    return true;
}
// Copies out the key and the 64 signature bytes for the test to compare, and answers the preset
// result.
platform::SignatureResult fakeVerify(const unsigned char* key, std::size_t keySize, const unsigned char*,
                                     const unsigned char* signature) {
    fake->verifiedKey.assign(reinterpret_cast<const char*>(key), keySize);
    fake->verifiedSignature.assign(reinterpret_cast<const char*>(signature), kSignatureSize);
    return fake->answer;
}

class SignatureCheck : public ::testing::Test {
protected:
    // Points the fakes at this fixture's FakeCrypto and gives the target an old content that a
    // refused update must leave in place.
    SignatureCheck() : executable(dir / "host.exe") {
        fake = &crypto;
        writeFile(target, "old library");
    }
    ~SignatureCheck() override { fake = nullptr; }
    // Saves the frame to the target with one check for the given command and the three-byte key
    // "key"; releaseLibrary runs before the file would be replaced.
    bool save(const std::string& frame, const char* command = "updateDLL") {
        const unsigned char keyBytes[] = {'k', 'e', 'y'};
        return savePayloadToFile(releaseLibrary, target.c_str(), frame.c_str(),
                                 static_cast<std::int32_t>(frame.size()),
                                 {signatureCheck(command, UpdateKey{keyBytes, sizeof keyBytes})});
    }
    std::vector<std::string> log() const {
        // The log lies beside host.exe, the executable path this fixture fakes.
        return testing_support::logMessages(readFile(dir / "native-quorvane.log"));
    }

    FakeCrypto crypto;
    platform::ScopedCall<decltype(platform::sys.beginDigest)> begin{platform::sys.beginDigest, fakeBegin};
    platform::ScopedCall<decltype(platform::sys.addToDigest)> add{platform::sys.addToDigest, fakeAdd};
    platform::ScopedCall<decltype(platform::sys.finishDigest)> finish{platform::sys.finishDigest, fakeFinish};
    platform::ScopedCall<decltype(platform::sys.verifySignature)> verify{platform::sys.verifySignature,
                                                                         fakeVerify};
    TempDir dir;
    testing_support::FakeExecutablePath executable;
    std::string target = dir / "OLMEX.dll";
    HostContext host;
    // What the host does before an update replaces a file.
    BeforeReplacing releaseLibrary = [this] {
        if (host.libraryReady) releaseNativeLibrary(host);
    };
};

// The data member decodes to ABCD, the content the target holds after an accepted save.
const std::string kSignedFrame =
    R"({"JSONCommand":"updateNative","signature":")" + kSignatureText + R"(","data":"QUJDRA=="})";

TEST_F(SignatureCheck, DigestsTheTagTheCommandANulAndTheDecodedBytes) {
    EXPECT_TRUE(save(kSignedFrame, "updateNative"));
    // The digest input is the tag with its colon, the command, one NUL and the decoded payload: 29
    // + 12 + 1 + 4 = 46 bytes. The length is passed so that the string keeps its embedded NUL.
    EXPECT_EQ(crypto.digested, std::string("quorvane-update-signature-v1:updateNative\0ABCD", 46));
    EXPECT_EQ(crypto.verifiedKey, "key");
    std::string expectedSignature;
    for (char i = 0; i < 64; ++i) expectedSignature += i;
    EXPECT_EQ(crypto.verifiedSignature, expectedSignature);
    EXPECT_EQ(crypto.begun, 1);
    EXPECT_EQ(crypto.finished, 1);
    EXPECT_EQ(readFile(target), "ABCD");
}

TEST_F(SignatureCheck, EachRefusalNamesItsReasonAndLeavesEverythingAsItWas) {
    const std::string unsignedFrame = R"({"JSONCommand":"updateDLL","data":"QUJDRA=="})";
    const std::string malformed = R"({"JSONCommand":"updateDLL","signature":"QUJD","data":"QUJDRA=="})";
    // Its signature follows the data member, beyond the head in which the signature is looked for.
    const std::string afterData = R"({"JSONCommand":"updateDLL","data":"QUJDRA==","signature":")" +
                                  kSignatureText + "\"}";
    const struct {
        const char* name;
        std::string frame;
        bool available;
        platform::SignatureResult answer;
        const char* reason;  // null: refused before any check, as malformed base64
        bool loadsCrypto;
    } cases[] = {
        {"no signature", unsignedFrame, true, platform::SignatureResult::Valid, kSignatureMissing, false},
        {"a signature that is not 64 bytes", malformed, true, platform::SignatureResult::Valid,
         kSignatureMalformed, false},
        {"a signature after the data", afterData, true, platform::SignatureResult::Valid, nullptr, false},
        {"a signature that does not match", kSignedFrame, true, platform::SignatureResult::Invalid,
         kSignatureMismatch, true},
        {"no cryptography", kSignedFrame, false, platform::SignatureResult::Valid, kSignatureUncheckable,
         true},
        {"a key the system cannot read", kSignedFrame, true, platform::SignatureResult::Unavailable,
         kSignatureUncheckable, true},
    };
    // Each case starts afresh: no log, a new FakeCrypto and a loaded library, so nothing from one
    // case can make another pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((dir / "native-quorvane.log").c_str());
        crypto = FakeCrypto{};
        crypto.available = c.available;
        crypto.answer = c.answer;
        host.libraryReady = true;
        EXPECT_FALSE(save(c.frame));
        EXPECT_TRUE(host.libraryReady);
        EXPECT_EQ(readFile(target), "old library");
        EXPECT_EQ(crypto.begun, c.loadsCrypto ? 1 : 0) << "the cryptography is loaded only when needed";
        // A digest is ended only where one was begun: when the cryptography is unavailable,
        // beginDigest returns none to end.
        EXPECT_EQ(crypto.finished, c.loadsCrypto && c.available ? 1 : 0) << "every digest begun is ended";
        if (c.reason) {
            EXPECT_TRUE(testing_support::contains(log(), std::string("**** Error: Update refused: ") + c.reason));
        }
        // Only the target and the log may remain; a refused update leaves no temporary file in the
        // folder.
        for (const auto& entry : testing_support::fs::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path().filename() == "OLMEX.dll" ||
                        entry.path().filename() == "native-quorvane.log")
                << "left behind: " << entry.path();
    }
}

// The check begins a digest, but the temporary file cannot be made: the
// digest is ended all the same.
TEST_F(SignatureCheck, ADigestBegunForAFileThatCannotBeWrittenIsEnded) {
    // The target lies in a folder that does not exist, so the temporary file beside it cannot be
    // created once the digest has been begun.
    target = (dir.path() / "missing" / "OLMEX.dll").string();
    EXPECT_FALSE(save(kSignedFrame));
    EXPECT_EQ(crypto.begun, 1);
    EXPECT_EQ(crypto.finished, 1);
}

// ---- The downgrade check ----------------------------------------------------------

TEST(DowngradeCheck, RefusesAVersionOlderThanTheRunningOrInstalledOneOrUnreadable) {
    // The unit test executable carries the host's resources; the next host
    // is newer, the sample library has no version text.
    const std::string self = platform::realCalls().moduleFileName();
    const std::string next = testing_support::testKeyHost("next");
    const std::string library = testing_support::sampleLibrary().string();
    const std::string missing = (testing_support::testExecutableFolder() / "no-such-host.exe").string();
    // Each case gives the running version, the installed host's path, the new file's path and the
    // expected reason, empty when the update is allowed.
    const struct {
        const char* running;
        std::string installed;
        std::string file;
        std::string reason;
    } cases[] = {
        {"1.0.0.0", missing, self, ""},
        {QUORVANE_VERSION_TEXT, self, self, ""},
        {"1.0.0.1.1", missing, self, kVersionOlder},
        {"99", next, self, kVersionOlder},
        {"1.0.0.0", library, library, kVersionUnreadable},
        {"", missing, self, kVersionUnreadable},
        {"1.0.0.0", next, self, kVersionOlderThanInstalled},
        {QUORVANE_VERSION_TEXT, next, next, ""},
        {"1.0.0.0", library, self, ""},
        {"1.0.0.0", "", self, ""},
    };
    // As the cases show, an installed host that is missing, unversioned or given as empty is not
    // compared. An unreadable running version or new file is refused. The new file must be neither
    // older than the running version nor older than the installed one.
    for (const auto& c : cases) {
        const PayloadCheck check = downgradeCheck(c.running, c.installed);
        EXPECT_EQ(check.verdict(c.file.c_str()), c.reason) << "running " << c.running << ", installed "
                                                           << c.installed << ", new " << c.file;
    }
}

}  // namespace
