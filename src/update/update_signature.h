// Signed updates: a vendor's public key built into the host, with which every
// library and executable an extension sends must be signed.
//
// The signature is the frame's "signature" member, the base64 of the 64-byte
// r-then-s form, placed before "data". It is an ECDSA P-256 signature of the
// SHA-256 digest of kSignatureTag, the command name as the host spells it
// ("updateDLL" or "updateNative"), one NUL byte, and the decoded file.
#pragma once

#include <cstddef>
#include <string>

#include "update/payload.h"

namespace quorvane {

// A public key in the form the system's verifier takes (see
// platform::Calls::verifySignature); no bytes when there is none.
struct UpdateKey {
    const unsigned char* bytes;
    std::size_t size;
};

// The key the build was made with (generated from its public key file); no
// bytes when it was made without one.
extern const UpdateKey kBuiltInUpdateKey;

// The key updates are checked with. Without one (as the process starts)
// updates are not checked and their "signature" member is ignored; the
// process entry sets it to kBuiltInUpdateKey.
extern UpdateKey updateKey;

// Names the format of what is signed, and its version.
constexpr char kSignatureTag[] = "quorvane-update-signature-v1:";
constexpr std::size_t kSignatureSize = 64;

// The reasons a signature check gives when it refuses.
constexpr char kSignatureMissing[] = "signature missing";
constexpr char kSignatureMalformed[] = "signature malformed";
constexpr char kSignatureMismatch[] = "signature does not match";
constexpr char kSignatureUncheckable[] = "signature cannot be checked";

// Decodes the value of the first "signature":" member that lies wholly within
// the `headLength` bytes at `head` into the kSignatureSize bytes at
// `signature`. Returns an empty text, or kSignatureMissing when there is no
// such member, or kSignatureMalformed when its value is not well-formed
// base64 of exactly 64 bytes.
std::string readSignatureMember(const char* head, std::size_t headLength, unsigned char* signature);

// A check that accepts the payload of a `command` frame only when the frame's
// signature member is a valid signature of it under `key`. The digest is
// taken while the payload is decoded; the system's cryptography is loaded
// only once a well-formed signature member has been found.
PayloadCheck signatureCheck(const char* command, const UpdateKey& key);

}  // namespace quorvane
