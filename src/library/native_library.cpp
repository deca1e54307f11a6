#include "library/native_library.h"

#include <cstring>

#include "channel/framing.h"
#include "common/json_escape.h"
#include "diag/log.h"
#include "library/host_callback.h"
#include "library/library_events.h"
#include "platform/platform.h"

namespace quorvane {

HostContext* currentHost = nullptr;

namespace {

constexpr char kLibraryBareName[] = "OLMEX.DLL";
constexpr char kXmlLiteName[] = "xmllite.dll";

constexpr char kLibraryNotLoaded[] = "Library not loaded";
constexpr char kXmlLiteMissing[] =
    "Quorvane needs XMLLITE.DLL for execution, please install it first.";
constexpr char kLoadFailed[] = "Failed to load OLMEX.dll.\nPossibly reinstall should help.";
constexpr char kFunctionsMissing[] = "Error locating Functions in OLMEX.dll";
constexpr char kInitLogFormat[] = "initLibrary, browser id: %d";

constexpr char kLoadFailedTopic[] = "libraryLoadFailed";
constexpr char kPathTooLong[] = "the library's path is too long";
constexpr char kNoInitExport[] = "OLMEX.dll does not export _initLibrary";
constexpr char kInitFailed[] = "_initLibrary failed";
constexpr char kEntriesMissing[] = "_initLibrary left initEntry or messageEntry empty";

const QuorvaneChar16 kFunctionName[] = QUORVANE_TEXT("JSONFunction");

// The library keeps a pointer to the table for as long as it likes, so the
// table lives as long as the process.
NativeLibraryTable libraryTable;
platform::ModuleHandle libraryModule = nullptr;
int callDepth = 0;
int callbackDepth = 0;

// Marks library code as being on the stack.
class LibraryCall {
public:
    LibraryCall() { ++callDepth; }
    ~LibraryCall() { --callDepth; }
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

// Library code may change the x87 control word and leave exception flags
// behind; the host's own arithmetic must not inherit either.
class FloatingPointGuard {
public:
    FloatingPointGuard() : saved_(platform::saveFloatingPointControl()) {}
    ~FloatingPointGuard() { platform::restoreFloatingPointControl(saved_); }
    FloatingPointGuard(const FloatingPointGuard&) = delete;
    FloatingPointGuard& operator=(const FloatingPointGuard&) = delete;

private:
    std::uint16_t saved_;
};

void showError(const char* text, const char* caption) {
    platform::sys.messageBox(text, caption, platform::kMessageBoxIconError);
}

// A symbol's address as a function pointer, without a cast between object
// and function pointer types.
template <typename Fn>
Fn librarySymbol(platform::ModuleHandle module, const char* name) {
    void* found = platform::sys.findSymbol(module, name);
    Fn result = nullptr;
    static_assert(sizeof result == sizeof found, "function and data pointers differ in size");
    std::memcpy(&result, &found, sizeof result);
    return result;
}

// "<folder of libraryPath><separator>xmllite.dll", or empty when the library
// path names no folder or the result would not fit a 260-character buffer:
// a cut path would name some other file.
std::string xmlLiteBesideLibrary(const std::string& libraryPath) {
    const std::size_t separator = libraryPath.rfind(platform::pathSeparator());
    if (separator == std::string::npos) return std::string();
    std::string path = libraryPath.substr(0, separator + 1) + kXmlLiteName;
    if (path.size() >= platform::kMaxPath) return std::string();
    return path;
}

void probeXmlLite(const std::string& libraryPath) {
    if (!platform::sys.usesXmlLite()) return;
    // Only the system's own copy counts: a copy elsewhere on the search path
    // could be anyone's, and it would run its code in the host.
    if (platform::ModuleHandle system =
            platform::sys.loadLibraryFrom(kXmlLiteName, platform::ModuleFolders::System)) {
        platform::sys.freeLibrary(system);
        return;
    }
    // A copy beside the library stays loaded for good, so that the library
    // finds it already in the process.
    const std::string local = xmlLiteBesideLibrary(libraryPath);
    if (!local.empty() && platform::sys.loadLibrary(local.c_str())) return;
    showError(kXmlLiteMissing, kLibraryNotLoaded);
}

// Null when the table is ready for use, else why not.
const char* initialiseTable() {
    const auto initLibrary =
        librarySymbol<QuorvaneInitLibrary>(libraryModule, QUORVANE_INIT_LIBRARY_EXPORT);
    if (!initLibrary) return kNoInitExport;
    int result;
    {
        LibraryCall call;
        result = initLibrary(&libraryTable, static_cast<std::int32_t>(sizeof libraryTable));
    }
    // The result is a C boolean of whatever width; only its low byte is set
    // for certain.
    if ((result & 0xFF) == 0) return kInitFailed;
    if (!libraryTable.initEntry || !libraryTable.messageEntry) return kEntriesMissing;
    return nullptr;
}

void setFailure(std::string* failure, std::string text) {
    if (failure) *failure = std::move(text);
}

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogate, at most U+10FFFF), of which `left` bytes remain; 0 when there
// is none.
std::size_t utf8SequenceLength(const unsigned char* at, std::size_t left) {
    const unsigned char first = at[0];
    if (first < 0x80) return 1;
    const std::size_t size = first < 0xC2 ? 0 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : first < 0xF5 ? 4 : 0;
    if (size == 0 || left < size) return 0;
    const unsigned char low = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
    if (at[1] < low || at[1] > high) return 0;
    for (std::size_t i = 2; i < size; ++i)
        if ((at[i] & 0xC0) != 0x80) return 0;
    return size;
}

}  // namespace

bool loadNativeLibrary(const char* path, BrowserFlavour flavour, std::string* failure) {
    libraryTable = NativeLibraryTable{};
    libraryTable.headerWord = QUORVANE_HEADER_WORD;
    if (!path) {
        setFailure(failure, "no library path");
        return false;
    }

    FloatingPointGuard floatingPoint;
    probeXmlLite(path);
    // An empty path would load the running program itself on some systems.
    libraryModule = *path ? platform::sys.loadLibrary(path) : nullptr;
    // Taken at once: the fallback's own failure would replace the system's
    // account of why the library itself did not load.
    std::string loadError;
    if (!*path) loadError = kPathTooLong;
    else if (!libraryModule) loadError = platform::sys.moduleLoadError(path);
    // The bare name's fallback never reaches the working folder or the
    // search path: a library planted there would run in the host.
    if (!libraryModule)
        libraryModule = platform::sys.loadLibraryFrom(kLibraryBareName,
                                                      platform::ModuleFolders::ExecutableThenSystem);
    if (!libraryModule) {
        showError(kLoadFailed, path);
        setFailure(failure, platform::sys.ansiToUtf8(loadError));
        return false;
    }
    if (const char* refused = initialiseTable()) {
        showError(kFunctionsMissing, kLibraryNotLoaded);
        setFailure(failure, refused);
        return false;
    }
    CallbackHolder holder{hostCallback};
    LibraryCall call;
    libraryTable.initEntry(browserCode(flavour), &holder);
    return true;
}

bool initNativeLibrary(HostContext& host) {
    writeLogInt(kInitLogFormat, browserCode(host.browserFlavour));
    if (!host.libraryReady) {
        const std::string path = nativeLibraryPath();
        std::string failure;
        host.libraryReady = loadNativeLibrary(path.c_str(), host.browserFlavour, &failure);
        // The extension would otherwise see its frame vanish without a word.
        if (!host.libraryReady) {
            const std::string message = libraryLoadFailedMessage(failure);
            sendToExtension(message.data(), message.size());
        }
    }
    if (host.libraryReady) {
        currentHost = &host;
        openLibraryEvents();
        // A copy: a "setAddonVersion" frame pumped during the replay replaces
        // the stored text while the library still reads this one.
        const std::string version = host.storedAddonVersion;
        forwardToLibrary(static_cast<std::int32_t>(version.size()), version.c_str());
    }
    return host.libraryReady;
}

void forwardToLibrary(std::int32_t length, const char* text) {
    const QuorvaneMessageEntry messageEntry = libraryTable.messageEntry;
    if (!messageEntry) return;
    const LibraryFrame frame{length, text};
    LibraryCall call;
    messageEntry(kFunctionName, 0, &frame, 0);
}

void releaseNativeLibrary(HostContext& host) {
    FloatingPointGuard floatingPoint;
    if (!host.libraryReady) return;
    const bool unloading = libraryModule && libraryTable.releaseEntry;
    if (unloading) {
        // The entry may wait for the library's threads: none of them waits
        // for room in the queue meanwhile.
        releasingLibraryEvents();
        LibraryCall call;
        libraryTable.releaseEntry();
    }
    // What its threads sent until now still goes out; what they send later
    // is dropped.
    closeLibraryEvents();
    sendLibraryEvents();
    if (unloading) platform::sys.freeLibrary(libraryModule);
    currentHost = nullptr;
    host.libraryReady = false;
}

std::string libraryLoadFailedMessage(const std::string& reason) {
    std::string message = "{\"topic\":\"";
    message += kLoadFailedTopic;
    message += "\", \"data\":\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(reason.data());
    for (std::size_t at = 0; at < reason.size();) {
        const std::size_t size = utf8SequenceLength(bytes + at, reason.size() - at);
        if (size == 0) {
            message += "\xEF\xBF\xBD";  // U+FFFD
            ++at;
        } else if (size > 1) {
            message.append(reason, at, size);
            at += size;
        } else {
            char escaped[kControlEscapeLength];
            message.append(escaped, writeJsonEscaped(bytes[at], escaped));
            ++at;
        }
    }
    return message + "\"}";
}

int libraryCallDepth() { return callDepth; }

LibraryCallback::LibraryCallback() { ++callbackDepth; }
LibraryCallback::~LibraryCallback() { --callbackDepth; }

bool libraryCodeOnStack() { return callDepth > 0 || callbackDepth > 0; }

void forgetNativeLibrary() {
    libraryTable = NativeLibraryTable{};
    libraryModule = nullptr;
    currentHost = nullptr;
    callDepth = 0;
    callbackDepth = 0;
    forgetLibraryEvents();
}

}  // namespace quorvane
