// Digests and signature checks through OpenSSL's libcrypto, opened by the
// absolute path the build found (never a name the loader would search for),
// and only when an update is checked: the host is not linked with it, so its
// start-up never pays for it.
#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "platform/crypto.h"

#ifndef QUORVANE_LIBCRYPTO_PATH
#error "QUORVANE_LIBCRYPTO_PATH names the system's libcrypto"
#endif

namespace platform {

// Owns the OpenSSL digest context. finishDigest frees the context and this struct together, so a
// Digest cannot be used after that call.
struct Digest {
    EVP_MD_CTX* context;
};

namespace crypto {
namespace {

// SHA-256 output in bytes. finishDigest fails on any other length, and verifySignature passes
// exactly this many digest bytes.
constexpr std::size_t kDigestSize = 32;
// The byte size of each of r and s. The raw signature is therefore 64 bytes, with r first and s
// after it.
constexpr int kScalarSize = 32;

// One pointer per libcrypto function in use. Each is typed by decltype of the header's
// declaration, so calls through it are type-checked like direct calls.
struct LibCrypto {
    decltype(&EVP_MD_CTX_new) mdContextNew;
    decltype(&EVP_MD_CTX_free) mdContextFree;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) digestInit;
    decltype(&EVP_DigestUpdate) digestUpdate;
    decltype(&EVP_DigestFinal_ex) digestFinal;
    decltype(&d2i_PUBKEY) readPublicKey;
    decltype(&EVP_PKEY_free) keyFree;
    decltype(&EVP_PKEY_CTX_new) keyContextNew;
    decltype(&EVP_PKEY_CTX_free) keyContextFree;
    decltype(&EVP_PKEY_verify_init) verifyInit;
    decltype(&EVP_PKEY_verify) verify;
    decltype(&ECDSA_SIG_new) signatureNew;
    decltype(&ECDSA_SIG_free) signatureFree;
    decltype(&ECDSA_SIG_set0) signatureSet;
    decltype(&i2d_ECDSA_SIG) writeSignature;
    decltype(&BN_bin2bn) numberFromBytes;
    decltype(&BN_free) numberFree;
};

// A symbol's address as a function pointer, without a cast between object
// and function pointer types.
template <typename Fn>
bool resolve(void* module, const char* name, Fn* function) {
    // dlsym gives null for a missing symbol. That null is still copied out, so `function` is then
    // null and the result is false.
    void* found = dlsym(module, name);
    static_assert(sizeof *function == sizeof found, "function and data pointers differ in size");
    std::memcpy(function, &found, sizeof found);
    return found != nullptr;
}

// The loaded functions, kept for the rest of the process; null when the
// library or any of them is missing.
const LibCrypto* libCrypto() {
    // Function-local statics are set up once, on the first call. Concurrent first calls wait for
    // that setup to finish.
    static LibCrypto loaded;
    // A failure is remembered, so later calls return null without retrying. The && chain stops at
    // the first missing symbol, and the fields after it are never read because ready stays false.
    static const bool ready = [] {
        // RTLD_NOW binds libcrypto's own symbols at open time, so a broken library fails here.
        // RTLD_LOCAL keeps its symbols out of the global scope. The handle is never closed,
        // because the resolved pointers stay in use.
        void* module = dlopen(QUORVANE_LIBCRYPTO_PATH, RTLD_NOW | RTLD_LOCAL);
        return module && resolve(module, "EVP_MD_CTX_new", &loaded.mdContextNew) &&
               resolve(module, "EVP_MD_CTX_free", &loaded.mdContextFree) &&
               resolve(module, "EVP_sha256", &loaded.sha256) &&
               resolve(module, "EVP_DigestInit_ex", &loaded.digestInit) &&
               resolve(module, "EVP_DigestUpdate", &loaded.digestUpdate) &&
               resolve(module, "EVP_DigestFinal_ex", &loaded.digestFinal) &&
               resolve(module, "d2i_PUBKEY", &loaded.readPublicKey) &&
               resolve(module, "EVP_PKEY_free", &loaded.keyFree) &&
               resolve(module, "EVP_PKEY_CTX_new", &loaded.keyContextNew) &&
               resolve(module, "EVP_PKEY_CTX_free", &loaded.keyContextFree) &&
               resolve(module, "EVP_PKEY_verify_init", &loaded.verifyInit) &&
               resolve(module, "EVP_PKEY_verify", &loaded.verify) &&
               resolve(module, "ECDSA_SIG_new", &loaded.signatureNew) &&
               resolve(module, "ECDSA_SIG_free", &loaded.signatureFree) &&
               resolve(module, "ECDSA_SIG_set0", &loaded.signatureSet) &&
               resolve(module, "i2d_ECDSA_SIG", &loaded.writeSignature) &&
               resolve(module, "BN_bin2bn", &loaded.numberFromBytes) &&
               resolve(module, "BN_free", &loaded.numberFree);
    }();
    return ready ? &loaded : nullptr;
}

// The DER form libcrypto verifies, from r and s side by side; its length, or
// 0 when it could not be made.
int derSignature(const LibCrypto& api, const unsigned char* signature, unsigned char* der) {
    // BN_bin2bn reads r and s as 32-byte big-endian unsigned numbers. On success ECDSA_SIG_set0
    // takes ownership of both, so only `parsed` is freed afterwards.
    ECDSA_SIG* parsed = api.signatureNew();
    if (!parsed) return 0;
    BIGNUM* r = api.numberFromBytes(signature, kScalarSize, nullptr);
    BIGNUM* s = api.numberFromBytes(signature + kScalarSize, kScalarSize, nullptr);
    if (!r || !s || !api.signatureSet(parsed, r, s)) {
        api.numberFree(r);
        api.numberFree(s);
        api.signatureFree(parsed);
        return 0;
    }
    // i2d_ECDSA_SIG advances the pointer it is given past the bytes it writes. It gets a copy so
    // that `der` still points at the start.
    unsigned char* at = der;
    const int length = api.writeSignature(parsed, &at);
    api.signatureFree(parsed);
    // A negative result from i2d_ECDSA_SIG means an error and becomes 0.
    return length > 0 ? length : 0;
}

}  // namespace

// Returns null when libcrypto is unavailable or the context cannot be set up for SHA-256. On a
// failed init the context is freed first.
Digest* beginDigest() {
    const LibCrypto* api = libCrypto();
    if (!api) return nullptr;
    EVP_MD_CTX* context = api->mdContextNew();
    if (!context) return nullptr;
    if (!api->digestInit(context, api->sha256(), nullptr)) {
        api->mdContextFree(context);
        return nullptr;
    }
    return new Digest{context};
}

bool addToDigest(Digest* digest, const void* data, std::size_t size) {
    // This takes a Digest that beginDigest returned. beginDigest did that only after libCrypto()
    // succeeded, and that result never changes, so the call here is not on null.
    return libCrypto()->digestUpdate(digest->context, data, size) == 1;
}

// With a null `out` the digest is written to a scratch buffer. The context and the Digest are
// freed whether or not finishing succeeded.
bool finishDigest(Digest* digest, unsigned char* out) {
    const LibCrypto* api = libCrypto();
    unsigned char ignored[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool finished = api->digestFinal(digest->context, out ? out : ignored, &length) == 1 &&
                          length == kDigestSize;
    api->mdContextFree(digest->context);
    delete digest;
    return finished;
}

// Unavailable means libcrypto, the key or the DER signature could not be used. Invalid means only
// that EVP_PKEY_verify returned something other than 1, including its error values.
SignatureResult verifySignature(const unsigned char* key, std::size_t keySize,
                                const unsigned char* digest, const unsigned char* signature) {
    const LibCrypto* api = libCrypto();
    if (!api) return SignatureResult::Unavailable;
    const unsigned char* at = key;
    // The key bytes are a DER SubjectPublicKeyInfo. d2i_PUBKEY advances the pointer it is given,
    // so it gets a copy.
    EVP_PKEY* publicKey = api->readPublicKey(nullptr, &at, static_cast<long>(keySize));
    if (!publicKey) return SignatureResult::Unavailable;
    EVP_PKEY_CTX* context = api->keyContextNew(publicKey, nullptr);
    // The largest DER form of two 32-byte integers is 2 + (2 + 33) + (2 + 33) = 72 bytes. A
    // leading zero is added when the top bit is set, so this fits within 80.
    unsigned char der[2 * kScalarSize + 16];
    const int derLength = derSignature(*api, signature, der);
    SignatureResult result = SignatureResult::Unavailable;
    if (context && derLength > 0 && api->verifyInit(context) == 1)
        result = api->verify(context, der, static_cast<std::size_t>(derLength), digest, kDigestSize) == 1
                     ? SignatureResult::Valid
                     : SignatureResult::Invalid;
    // Reached on every path once the key has been parsed, so the context and the key are released
    // together.
    api->keyContextFree(context);
    api->keyFree(publicKey);
    return result;
}

}  // namespace crypto
}  // namespace platform
