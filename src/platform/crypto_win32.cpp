// Digests and signature checks through Windows CNG. bcrypt.dll is loaded from
// the system folder only, and only when an update is checked: the host's
// start-up never pays for it.
#include <windows.h>
#include <bcrypt.h>

#include "platform/crypto.h"
#include "platform/system_module_win32.h"

namespace platform {

// Wraps a CNG hash handle. finishDigest destroys the handle and deletes the struct.
struct Digest {
    BCRYPT_HASH_HANDLE hash;
};

namespace crypto {
namespace {

// STATUS_SUCCESS. Every CNG call is compared against it.
constexpr NTSTATUS kSuccess = 0;
constexpr ULONG kDigestSize = 32;
// A raw r-then-s signature, 32 bytes each. CNG's ECDSA verification takes this form directly, with
// no DER encoding.
constexpr ULONG kSignatureSize = 64;

// Procedure pointers plus the SHA-256 and P-256 ECDSA providers. The providers are opened once and
// never closed.
struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider;
    decltype(&BCryptCreateHash) createHash;
    decltype(&BCryptHashData) hashData;
    decltype(&BCryptFinishHash) finishHash;
    decltype(&BCryptDestroyHash) destroyHash;
    decltype(&BCryptImportKeyPair) importKeyPair;
    decltype(&BCryptDestroyKey) destroyKey;
    decltype(&BCryptVerifySignature) verifySignature;
    BCRYPT_ALG_HANDLE sha256;
    BCRYPT_ALG_HANDLE ecdsaP256;
};

// The loaded functions and providers, kept for the rest of the process; null
// when any of them is missing.
const Cng* cng() {
    static Cng loaded;
    // Runs once, and a failure is remembered. Later calls then return null without loading again.
    static const bool ready = [] {
        HMODULE module = systemModule("bcrypt.dll");
        if (!module) return false;
        loaded.openAlgorithmProvider =
            procedure<decltype(loaded.openAlgorithmProvider)>(module, "BCryptOpenAlgorithmProvider");
        loaded.createHash = procedure<decltype(loaded.createHash)>(module, "BCryptCreateHash");
        loaded.hashData = procedure<decltype(loaded.hashData)>(module, "BCryptHashData");
        loaded.finishHash = procedure<decltype(loaded.finishHash)>(module, "BCryptFinishHash");
        loaded.destroyHash = procedure<decltype(loaded.destroyHash)>(module, "BCryptDestroyHash");
        loaded.importKeyPair = procedure<decltype(loaded.importKeyPair)>(module, "BCryptImportKeyPair");
        loaded.destroyKey = procedure<decltype(loaded.destroyKey)>(module, "BCryptDestroyKey");
        loaded.verifySignature =
            procedure<decltype(loaded.verifySignature)>(module, "BCryptVerifySignature");
        // Every procedure is checked before the first call through one. The && chain opens the
        // ECDSA provider only after SHA-256 has opened.
        return loaded.openAlgorithmProvider && loaded.createHash && loaded.hashData &&
               loaded.finishHash && loaded.destroyHash && loaded.importKeyPair &&
               loaded.destroyKey && loaded.verifySignature &&
               loaded.openAlgorithmProvider(&loaded.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) ==
                   kSuccess &&
               loaded.openAlgorithmProvider(&loaded.ecdsaP256, BCRYPT_ECDSA_P256_ALGORITHM, nullptr,
                                            0) == kSuccess;
    }();
    return ready ? &loaded : nullptr;
}

}  // namespace

Digest* beginDigest() {
    const Cng* api = cng();
    BCRYPT_HASH_HANDLE hash = nullptr;
    // A null hash-object buffer of length 0 makes CNG allocate the hash object itself.
    if (!api || api->createHash(api->sha256, &hash, nullptr, 0, nullptr, 0, 0) != kSuccess)
        return nullptr;
    return new Digest{hash};
}

// The Digest must come from beginDigest, which succeeded only after cng() did, so `api` is not
// null.
bool addToDigest(Digest* digest, const void* data, std::size_t size) {
    const Cng* api = cng();
    auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
    while (size > 0) {
        // BCryptHashData takes a ULONG length, so larger sizes go in 1 GiB pieces. For example, 3
        // GiB plus 5 bytes becomes three 1 GiB steps and then a 5-byte step.
        const ULONG step = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (api->hashData(digest->hash, bytes, step, 0) != kSuccess) return false;
        bytes += step;
        size -= step;
    }
    return true;
}

bool finishDigest(Digest* digest, unsigned char* out) {
    const Cng* api = cng();
    UCHAR ignored[kDigestSize];
    // With a null `out`, the result goes to a scratch buffer. The hash handle and the Digest are
    // freed either way.
    const bool finished = api->finishHash(digest->hash, out ? out : ignored, kDigestSize, 0) == kSuccess;
    api->destroyHash(digest->hash);
    delete digest;
    return finished;
}

SignatureResult verifySignature(const unsigned char* key, std::size_t keySize,
                                const unsigned char* digest, const unsigned char* signature) {
    const Cng* api = cng();
    if (!api) return SignatureResult::Unavailable;
    BCRYPT_KEY_HANDLE imported = nullptr;
    // The key is a BCRYPT_ECCPUBLIC_BLOB for P-256. A blob CNG rejects gives Unavailable rather
    // than Invalid.
    if (api->importKeyPair(api->ecdsaP256, nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported,
                           const_cast<UCHAR*>(key), static_cast<ULONG>(keySize), 0) != kSuccess)
        return SignatureResult::Unavailable;
    // Any status other than success, whether a bad signature or an error, gives Invalid.
    const NTSTATUS status =
        api->verifySignature(imported, nullptr, const_cast<UCHAR*>(digest), kDigestSize,
                             const_cast<UCHAR*>(signature), kSignatureSize, 0);
    api->destroyKey(imported);
    return status == kSuccess ? SignatureResult::Valid : SignatureResult::Invalid;
}

}  // namespace crypto
}  // namespace platform
