/*
 * Judges the extension ids a browser manifest lists, by their form alone. originFault handles
 * Chromium's chrome-extension origins, and addonIdFault handles Firefox's name@domain or
 * braced-GUID ids. isPlaceholderId looks an id up in the blank-separated list that the build must
 * define, or compilation stops at the #error.
 */
#include "check/allowed_ids.h"

namespace quorvane {

#ifndef QUORVANE_PLACEHOLDER_IDS
#error "QUORVANE_PLACEHOLDER_IDS lists the built-in templates' ids, separated by blanks"
#endif

namespace {

constexpr char kOriginStart[] = "chrome-extension://";
constexpr std::size_t kExtensionIdLength = 32;
constexpr char kPlaceholderIds[] = QUORVANE_PLACEHOLDER_IDS;

bool isIn(char c, const char* characters) {
    for (const char* at = characters; *at; ++at)
        if (c == *at) return true;
    return false;
}

bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// name@domain, each of letters, digits and ". _ -".
bool isAddressForm(const std::string& id) {
    const std::size_t at = id.find('@');
    // The '@' may be neither first nor last. Only the first '@' is exempt from the character test,
    // so a second '@' fails it.
    if (at == std::string::npos || at == 0 || at + 1 == id.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i)
        if (i != at && !isAlphanumeric(id[i]) && !isIn(id[i], "._-")) return false;
    return true;
}

// {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
bool isGuidForm(const std::string& id) {
    // Each '.' stands for one hex digit, and every other character must match exactly, braces and
    // dashes included.
    static const char kForm[] = "{........-....-....-....-............}";
    if (id.size() != sizeof kForm - 1) return false;
    for (std::size_t i = 0; i < id.size(); ++i)
        if (kForm[i] == '.' ? !isHex(id[i]) : id[i] != kForm[i]) return false;
    return true;
}

}  // namespace

IdFault originFault(const std::string& origin) {
    const std::size_t start = sizeof kOriginStart - 1;
    if (origin.find('*') != std::string::npos || origin.compare(0, start, kOriginStart) != 0 ||
        origin.size() <= start + 1 || origin.back() != '/' ||
        origin.find('/', start) != origin.size() - 1)
        return IdFault::Refused;
    const std::string id = origin.substr(start, origin.size() - start - 1);
    if (id.size() != kExtensionIdLength) return IdFault::MatchesNothing;
    for (const char c : id)
        if (c < 'a' || c > 'p') return IdFault::MatchesNothing;
    return IdFault::None;
}

IdFault addonIdFault(const std::string& id) {
    return isAddressForm(id) || isGuidForm(id) ? IdFault::None : IdFault::MatchesNothing;
}

bool isPlaceholderId(const std::string& id) {
    const std::string ids = kPlaceholderIds;
    // Each segment runs from `start` to the next blank, or to the end when no blank follows.
    // `start` then steps past that blank.
    for (std::size_t start = 0; start < ids.size();) {
        std::size_t end = ids.find(' ', start);
        if (end == std::string::npos) end = ids.size();
        // An empty id never matches, so an empty segment from two adjacent blanks matches nothing.
        if (!id.empty() && ids.compare(start, end - start, id) == 0 && end - start == id.size())
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace quorvane
