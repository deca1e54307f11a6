// decodeBase64 and savePayloadToFile over any bytes, against a plain
// reference decoder: the input is both a bare payload and a frame's text.
// As a frame it is also saved as a signed library update checked with the
// test key, against libcrypto called directly: accepted exactly when the
// frame's signature member is valid for its payload.
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "update/payload.h"
#include "update/update_signature.h"

using namespace quorvane;

namespace {

// Whether `signature` (r then s) signs the tag, "updateDLL", a NUL and
// `payload` under the test key.
bool referenceVerify(const std::string& payload, const std::string& signature) {
    const unsigned char* key = kBuiltInUpdateKey.bytes;
    EVP_PKEY* publicKey = d2i_PUBKEY(nullptr, &key, static_cast<long>(kBuiltInUpdateKey.size));
    ECDSA_SIG* parsed = ECDSA_SIG_new();
    const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
    ECDSA_SIG_set0(parsed, BN_bin2bn(bytes, 32, nullptr), BN_bin2bn(bytes + 32, 32, nullptr));
    unsigned char der[80];
    unsigned char* end = der;
    const int derLength = i2d_ECDSA_SIG(parsed, &end);
    const std::string message = std::string(kSignatureTag) + "updateDLL" + '\0' + payload;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool valid = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, publicKey) == 1 &&
                       EVP_DigestVerify(context, der, static_cast<std::size_t>(derLength),
                                        reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size()) == 1;
    EVP_MD_CTX_free(context);
    ECDSA_SIG_free(parsed);
    EVP_PKEY_free(publicKey);
    return valid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::quietPlatform() + "/payload.bin";
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Three bytes out for every started group of four, exactly; well-formed
    // text decodes as the reference decodes it.
    std::unique_ptr<unsigned char[]> out(new unsigned char[(size + 3) / 4 * 3]);
    decodeBase64(out.get(), text.data(), static_cast<std::uint32_t>(size));
    const std::optional<std::string> reference = fuzzing::referenceBase64(text);
    if (isWellFormedBase64(text.data(), size) != reference.has_value()) __builtin_trap();
    if (reference && (decodedSize(text.data(), size) != reference->size() ||
                      std::memcmp(out.get(), reference->data(), reference->size()) != 0))
        __builtin_trap();

    // As a frame: the file holds the reference decoding of the frame's
    // payload, and is not written at all when that is not well-formed.
    std::remove(path.c_str());
    const bool saved = savePayloadToFile({}, path.c_str(), text.c_str(), std::int32_t(size));
    const std::optional<std::string> expected = fuzzing::referencePayload(text);
    if (saved != expected.has_value() || fuzzing::fileContent(path) != expected) __builtin_trap();

    // Signed: written only with a valid signature, and then as before.
    std::remove(path.c_str());
    const bool signedSaved = savePayloadToFile({}, path.c_str(), text.c_str(), std::int32_t(size),
                                               {signatureCheck("updateDLL", kBuiltInUpdateKey)});
    const std::optional<std::string> signature = fuzzing::referenceSignature(text);
    const bool valid = expected && signature && referenceVerify(*expected, *signature);
    if (signedSaved != valid) __builtin_trap();
    if (fuzzing::fileContent(path) != (valid ? expected : std::nullopt)) __builtin_trap();
    return 0;
}
