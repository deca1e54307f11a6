#include "host/host_run.h"

#include <new>
#include <string>

#include "channel/framing.h"
#include "diag/log.h"
#include "diag/version.h"
#include "host/host_commands.h"
#include "library/host_callback.h"
#include "library/library_events.h"
#include "library/native_library.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kLibraryRequest[] = "{\"topic\":\"getDLL\"}";
constexpr char kInputFailed[] = "standard input ended: ";

// Keeps the log open while the host run logs each frame, and closes it
// whenever the run is left.
class KeptLog {
public:
    KeptLog() { keepLogOpen(true); }
    ~KeptLog() { keepLogOpen(false); }
    KeptLog(const KeptLog&) = delete;
    KeptLog& operator=(const KeptLog&) = delete;
};

// Releases the library whenever the host run is left.
class LibraryReleaser {
public:
    explicit LibraryReleaser(HostContext& host) : host_(host) {}
    ~LibraryReleaser() { releaseNativeLibrary(host_); }
    LibraryReleaser(const LibraryReleaser&) = delete;
    LibraryReleaser& operator=(const LibraryReleaser&) = delete;

private:
    HostContext& host_;
};

// Runs an update command that was read while the library's code was on the
// stack, once none of it is. False when that ran out of memory.
bool runDeferredUpdate(HostContext& host) {
    try {
        while (!libraryCodeOnStack() && host.deferredUpdate) {
            const IncomingFrame update = std::move(*host.deferredUpdate);
            host.deferredUpdate.reset();
            handleHostCommand(host, update.text.get(), update.length);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// What the library needs of the host's thread, done before the run first
// loads it rather than at the start: on Windows the COM apartment and the DPI
// awareness bring in the system's window and COM modules, which would hold
// up the handshake by more than the rest of the start together, and a run
// that never needs the library never pays for them.
void prepareThreadForLibrary(HostContext& host) {
    if (host.threadPrepared) return;
    host.threadPrepared = true;
    platform::sys.initializeApartment();
    platform::sys.setDpiAwareness();
}

}  // namespace

void runHost() {
    KeptLog log;
    HostContext host;
    LibraryReleaser releaser(host);
    prepareStandardStreams();
    sendStartupHandshake();
    runMessageLoop(host);
    if (host.threadPrepared) platform::sys.uninitializeApartment();
}

void sendStartupHandshake() {
    // Built to the size of the version text, however long it is.
    const std::string message =
        "{\"topic\":\"hostVersion\", \"data\":\"" + getHostVersion() + "\"}";
    sendToExtension(message.data(), message.size());

    const std::string library = nativeLibraryPath();
    if (platform::sys.fileKind(library.c_str()) != platform::FileKind::File) {
        sendToExtension(kLibraryRequest);
    } else {
        sendStatus(0, getHostVersion().c_str());
    }
}

void runMessageLoop(HostContext& host) {
    installFramePump(processIncomingFrame);
    for (;;) {
        // The library's threads wake the idle turn when they send something.
        sendLibraryEvents();
        if (host.terminateRequested) break;
        if (inputAtEnd()) break;
        std::uint32_t available = 0;
        if (!platform::sys.peekInput(&available)) break;
        if (available == 0) {
            platform::sys.idleTurn();
            // A window procedure or timer of the library that the idle turn
            // dispatched may have pumped an update: it runs now, before
            // anything else is read.
            if (!runDeferredUpdate(host)) break;
        } else if (!processIncomingFrame(host)) {
            break;
        }
    }
    if (host.terminateRequested) writeLog("Got 'terminate' command.");
    const std::string failure = platform::sys.inputFailure();
    if (!failure.empty()) writeErrorLog(kInputFailed + failure);
}

FrameLogging frameLogging = FrameLogging::Contents;

std::string frameLogEntry(FrameLogging logging, const char* text, std::int32_t length) {
    if (logging == FrameLogging::Contents) return text;
    std::string entry = "Frame: " + std::to_string(length) + " bytes";
    // Only a name the host answers itself: any other is the extension's own
    // text, and may say more than a name.
    const char* command = hostCommandName(text, length);
    return command ? entry + ", command " + command : entry;
}

bool processIncomingFrame(HostContext& host) {
    try {
        std::optional<IncomingFrame> frame = readFrame();
        if (!frame) return true;
        if (frameLogging == FrameLogging::Contents)
            writeLog(frame->text.get());
        else
            writeLog(frameLogEntry(frameLogging, frame->text.get(), frame->length).c_str());
        if (libraryCodeOnStack() && isUpdateCommand(frame->text.get(), frame->length)) {
            host.deferredUpdate = std::move(frame);
            return true;
        }
        if (!handleHostCommand(host, frame->text.get(), frame->length)) {
            if (!host.libraryReady) prepareThreadForLibrary(host);
            if (host.libraryReady || initNativeLibrary(host))
                forwardToLibrary(frame->length, frame->text.get());
        }
        frame.reset();

        // Back at the outermost level: an update read meanwhile runs now,
        // before anything else is read.
        return runDeferredUpdate(host);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace quorvane
