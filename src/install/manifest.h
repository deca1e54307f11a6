// The browsers' native-messaging manifests, written from the templates the
// executable carries.
#pragma once

#include <cstdint>
#include <string>

#include "common/browser_flavour.h"

namespace quorvane {

// The manifest's file name in its folder.
constexpr char kManifestFileName[] = "quorvane-native-manifest.json";

// The bytes of the running executable's "TEXT" resource `id`, exactly; empty
// when it has none or an empty one.
std::string loadTextResource(std::uint16_t id);

// Writes `folder`/quorvane-native-manifest.json from the template of
// `flavour`, with "EXE_PATH"
// replaced by the executable `executableName` that lies in `folder`: the bare
// name on Windows, its absolute path on Linux. The file is UTF-8 without a
// byte-order mark or NUL, and replaces an existing manifest whole, or not at
// all when anything fails (no template, a path too long for the path buffers,
// a file that cannot be created), and logs each step. Never creates folders.
// True when the whole manifest was written.
bool extractManifest(BrowserFlavour flavour, const std::string& executableName,
                     const std::string& folder);

}  // namespace quorvane
