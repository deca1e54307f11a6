#include "update/update_signature.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/platform.h"

namespace quorvane {

UpdateKey updateKey = {nullptr, 0};

namespace {

constexpr char kSignatureKey[] = "\"signature\":\"";
constexpr std::size_t kSignatureKeyLength = sizeof kSignatureKey - 1;
constexpr std::size_t kDigestSize = 32;

struct SignatureState {
    std::string command;
    UpdateKey key;
    unsigned char signature[kSignatureSize] = {};
    platform::Digest* digest = nullptr;
    bool digestFailed = false;

    ~SignatureState() {
        if (digest) platform::sys.finishDigest(digest, nullptr);
    }

    std::string start(const char* head, std::size_t headLength) {
        const std::string reason = readSignatureMember(head, headLength, signature);
        if (!reason.empty()) return reason;
        digest = platform::sys.beginDigest();
        if (!digest) return kSignatureUncheckable;
        feed(kSignatureTag, sizeof kSignatureTag - 1);
        feed(command.c_str(), command.size() + 1);  // its NUL too
        return std::string();
    }

    void feed(const void* bytes, std::size_t size) {
        if (!platform::sys.addToDigest(digest, bytes, size)) digestFailed = true;
    }

    std::string verdict() {
        unsigned char digested[kDigestSize];
        const bool finished = platform::sys.finishDigest(digest, digested);
        digest = nullptr;
        if (!finished || digestFailed) return kSignatureUncheckable;
        switch (platform::sys.verifySignature(key.bytes, key.size, digested, signature)) {
            case platform::SignatureResult::Valid: return std::string();
            case platform::SignatureResult::Invalid: return kSignatureMismatch;
            case platform::SignatureResult::Unavailable: break;
        }
        return kSignatureUncheckable;
    }
};

}  // namespace

std::string readSignatureMember(const char* head, std::size_t headLength, unsigned char* signature) {
    const std::string_view text(head, headLength);
    const std::size_t key = text.find(kSignatureKey);
    if (key == std::string_view::npos) return kSignatureMissing;
    const std::size_t value = key + kSignatureKeyLength;
    const std::size_t closing = text.find('"', value);
    if (closing == std::string_view::npos) return kSignatureMalformed;
    const std::size_t length = closing - value;
    if (!isWellFormedBase64(head + value, length) || decodedSize(head + value, length) != kSignatureSize)
        return kSignatureMalformed;
    // The decoder writes whole groups of three: room for the last one.
    unsigned char decoded[kSignatureSize + 3];
    decodeBase64(decoded, head + value, static_cast<std::uint32_t>(length));
    std::memcpy(signature, decoded, kSignatureSize);
    return std::string();
}

PayloadCheck signatureCheck(const char* command, const UpdateKey& key) {
    auto state = std::make_shared<SignatureState>();
    state->command = command;
    state->key = key;
    PayloadCheck check;
    check.start = [state](const char* head, std::size_t headLength) {
        return state->start(head, headLength);
    };
    check.feed = [state](const unsigned char* bytes, std::size_t size) { state->feed(bytes, size); };
    check.verdict = [state](const char*) { return state->verdict(); };
    return check;
}

}  // namespace quorvane
