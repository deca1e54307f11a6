// The host's record for one host run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/browser_flavour.h"
#include "common/incoming_frame.h"

namespace quorvane {

struct HostContext {
    BrowserFlavour browserFlavour = BrowserFlavour::Chrome;
    // True exactly while the native library is loaded and initialised.
    bool libraryReady = false;
    // Set by a host command that ends the run; never cleared.
    bool terminateRequested = false;
    // Set once the thread has been made ready for the library (COM
    // apartment, DPI awareness), just before the run's first load of it.
    bool threadPrepared = false;
    // The text of the last "setAddonVersion" frame (up to its first NUL);
    // empty until one arrives. Replayed to the native library whenever it is
    // loaded.
    std::string storedAddonVersion;
    // An update command read while the library's code was on the stack: it
    // would unload the library beneath itself, so it waits here until none
    // of that code is left (the outermost library call, or the window
    // message whose dispatch called back, has returned).
    std::optional<IncomingFrame> deferredUpdate;
};

}  // namespace quorvane
