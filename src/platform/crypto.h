// The system's cryptography behind the platform table's digest and signature
// calls: one implementation per system (crypto_win32.cpp, crypto_posix.cpp),
// each loading the system's library the first time it is needed.
#pragma once

#include "platform/platform.h"

namespace platform {
namespace crypto {

Digest* beginDigest();
bool addToDigest(Digest* digest, const void* data, std::size_t size);
bool finishDigest(Digest* digest, unsigned char* out);
SignatureResult verifySignature(const unsigned char* key, std::size_t keySize,
                                const unsigned char* digest, const unsigned char* signature);

}  // namespace crypto
}  // namespace platform
