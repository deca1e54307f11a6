// The extension ids a manifest allows, as the browsers read them.
#pragma once

#include <string>

namespace quorvane {

enum class IdFault {
    None,
    Refused,         // the browser refuses the whole manifest
    MatchesNothing,  // no extension can have it
};

// An entry of Chrome's or Opera's "allowed_origins":
// "chrome-extension://" + 32 letters a to p + "/". A wildcard, or a form
// other than "chrome-extension://<something>/", makes Chromium refuse the
// manifest; an id of another form matches no extension.
IdFault originFault(const std::string& origin);

// An entry of Firefox's "allowed_extensions": name@domain (letters, digits,
// '.', '_', '-') or a {GUID}; anything else matches no add-on.
IdFault addonIdFault(const std::string& id);

// Whether `id` is one of the placeholder ids of the manifest templates this
// program carries when no vendor's templates are built in.
bool isPlaceholderId(const std::string& id);

}  // namespace quorvane
