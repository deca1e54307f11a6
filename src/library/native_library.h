// The bridge to the maker's native library "OLMEX.dll" beside the executable:
// loading it through its entry table, handing it frames, letting it go.
//
// Everything here runs on the host's one thread. The library is loaded only
// on demand (initNativeLibrary) and stays ready until releaseNativeLibrary.
#pragma once

#include <cstdint>
#include <string>

#include "common/host_context.h"
#include "install/paths.h"

namespace quorvane {

// The host whose library is ready; null while none is. Set after a
// successful load, before the add-on version is replayed; cleared by the
// release. The library's callbacks are ignored while it is null.
extern HostContext* currentHost;

// Loads the library at `path` and initialises it for `flavour`: checks for
// XmlLite where the library needs it (the system's own, or else one beside
// the library), loads `path` (or else "OLMEX.DLL" from the executable's own
// folder or the system's folder, never from the working folder or a search
// path), calls its "_initLibrary" with the table and the table's size, then
// its initEntry with `flavour` and hostCallback. True when all of that
// succeeded. Each failure shows its message box and returns false; a module
// that loaded but failed its initialisation, or left initEntry or
// messageEntry null, stays loaded. A null path returns false at
// once; an empty one (a path that did not fit) is never handed to the loader.
// The x87 control word is the same afterwards, with no exception flags set.
// When it fails and `failure` is given, `*failure` receives why, in a few
// words of UTF-8 (the system's own account of a file that did not load).
bool loadNativeLibrary(const char* path, BrowserFlavour flavour, std::string* failure = nullptr);

// Logs "initLibrary, browser id: <flavour>", loads the library for `host` if
// it is not ready, and once it is, makes `host` the current host and replays
// the stored add-on version to it (length 0 and an empty text when none has
// arrived). A load that fails sends the extension libraryLoadFailedMessage
// with why, once per attempt. Returns the new `libraryReady`.
bool initNativeLibrary(HostContext& host);

// {"topic":"libraryLoadFailed", "data":"<reason>"}, the reason written as the
// library's topic messages write their text: backslash and double quote
// escaped, control characters as \u00XX, and each byte that is not part of
// well-formed UTF-8 as U+FFFD, so that the message is valid JSON.
std::string libraryLoadFailedMessage(const std::string& reason);

// Hands one frame (`length` bytes at `text`, NUL-terminated) to the library's
// message entry. `text` must stay valid until the call returns.
void forwardToLibrary(std::int32_t length, const char* text);

// If `host`'s library is ready: calls its releaseEntry and unloads it (a
// library without releaseEntry is neither shut down nor unloaded), then
// clears `currentHost` and `libraryReady`. The x87 control word is restored
// in every case.
void releaseNativeLibrary(HostContext& host);

// How many calls into the library's code (_initLibrary, initEntry,
// messageEntry, releaseEntry) are on the stack right now. Above 0 while the
// library calls back into the host.
int libraryCallDepth();

// Marks, while it lives, that the library has called into the host. Its code
// is then beneath the caller even when none of its entries is: a window
// procedure or timer of the library, which the host's idle turn dispatches,
// calls back from outside them.
class LibraryCallback {
public:
    LibraryCallback();
    ~LibraryCallback();
    LibraryCallback(const LibraryCallback&) = delete;
    LibraryCallback& operator=(const LibraryCallback&) = delete;
};

// Whether the library's code is on the stack beneath the caller: one of its
// entries is running, or it has called back into the host. The library must
// not be released while this holds.
bool libraryCodeOnStack();

// Tests only: forget the library, its table, the current host and the call
// depths, as at the start of a process. Unloads nothing.
void forgetNativeLibrary();

}  // namespace quorvane
