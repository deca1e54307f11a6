/*
 * Recognizes the host's own commands by a frame's JSONCommand member and answers them.
 * extractCommandName locates the member with findOuterMember and takes the quoted name after it.
 * handleHostCommand compares that name, ignoring ASCII case, with the two update commands, ping
 * and setAddonVersion. The update commands run with a callback that releases a loaded library
 * before a file is replaced, then clear replaced content. A failed library update and every
 * executable update set terminateRequested, so the message loop ends. Frames naming no such
 * command are left for the library.
 */
#include "host/host_commands.h"

#include <cstring>

#include "channel/framing.h"
#include "common/ascii.h"
#include "diag/log.h"
#include "diag/version.h"
#include "host/outer_member.h"
#include "library/native_library.h"
#include "platform/platform.h"
#include "update/self_update.h"

namespace quorvane {

namespace {

constexpr char kCommandKey[] = "JSONCommand";
constexpr char kQuotedCommandKey[] = "\"JSONCommand\"";
constexpr std::size_t kNameBuffer = 260;

constexpr char kPong[] = "{\"topic\":\"pong\"}";
constexpr char kPingCommand[] = "ping";
constexpr char kSetAddonVersionCommand[] = "setAddonVersion";
constexpr char kUpdateLibraryFailed[] = "Error updating OLMEX.dll";
constexpr char kStagingFailed[] = "Error writing staged update file";
constexpr char kManifestFailed[] = "Error rewriting manifest for update";

bool sameCommand(const std::string& name, const char* command) {
    // Lengths are compared first, so "pin" never matches "ping"; within equal lengths, case is
    // ignored.
    return name.size() == std::strlen(command) &&
           equalIgnoringAsciiCase(name.data(), command, name.size());
}

BrowserFlavour announcedFlavour(const char* text) {
    // Opera is tested before Firefox, and a frame with neither word counts as Chrome. The words
    // are matched case-sensitively anywhere in the whole frame, not only in a version member.
    if (std::strstr(text, "Opera")) return BrowserFlavour::Opera;
    if (std::strstr(text, "Firefox")) return BrowserFlavour::Firefox;
    return BrowserFlavour::Chrome;
}

// What an update does just before it replaces a file: a loaded library is
// let go, since Windows cannot rename over its file.
BeforeReplacing releaseLibraryOf(HostContext& host) {
    // The lambda keeps a reference to host, so it must not be called after host is gone; it
    // releases the library only if one is loaded.
    return [&host] {
        if (host.libraryReady) releaseNativeLibrary(host);
    };
}

void endRun(HostContext& host) {
    writeLog("Closing...");
    // This only sets a flag; the message loop checks it on its next turn and ends the run.
    host.terminateRequested = true;
}

}  // namespace

std::string extractCommandName(const char* text, std::int32_t length) {
    // Most frames never mention the key; they are not scanned.
    if (!std::strstr(text, kQuotedCommandKey)) return std::string();
    // A non-positive length is passed on as 0.
    const char* key = findOuterMember(text, length > 0 ? static_cast<std::size_t>(length) : 0,
                                      kCommandKey);
    if (!key) return std::string();
    // Blanks may stand before the colon, but none between it and the name's
    // opening quote.
    const char* colon = key + std::strspn(key, " \t\n\r");
    if (colon[0] != ':' || colon[1] != '"') return std::string();
    const char* name = colon + 2;
    // The name must start inside the frame's length, but strchr below looks for the closing quote
    // up to the first NUL, not up to length.
    if (name - text >= length) return std::string();
    // An escaped quote ends the name just the same, which leaves the backslash as the name's last
    // byte.
    const char* closing = std::strchr(name, '"');
    if (!closing) return std::string();
    const std::size_t size = static_cast<std::size_t>(closing - name);
    // A name of 260 bytes or more counts as no name at all rather than being cut short.
    if (size >= kNameBuffer) return std::string();
    return std::string(name, size);
}

const char* hostCommandName(const char* text, std::int32_t length) {
    const std::string name = extractCommandName(text, length);
    // The host's own spelling is returned, so a frame naming "PING" is logged as "ping".
    for (const char* command : {kUpdateLibraryCommand, kUpdateExecutableCommand, kPingCommand,
                                kSetAddonVersionCommand})
        if (sameCommand(name, command)) return command;
    return nullptr;
}

bool handleHostCommand(HostContext& host, const char* text, std::int32_t length) {
    const std::string name = extractCommandName(text, length);

    if (sameCommand(name, kUpdateLibraryCommand)) {
        if (updateLibrary(releaseLibraryOf(host), text, length)) {
            // On success, the status carries the host's version text in place of a message.
            sendStatus(0, getHostVersion().c_str());
        } else {
            writeErrorLog("updateDLL failed");
            sendStatus(1, kUpdateLibraryFailed);
            endRun(host);
        }
        // Only now, with the answer out: a large old library takes a while.
        platform::sys.removeReplacedContent();
        return true;
    }
    if (sameCommand(name, kUpdateExecutableCommand)) {
        const std::int32_t result = stageNativeUpdate(releaseLibraryOf(host), text, length);
        // Only the two failure codes get a status; any other result sends nothing, and the run
        // ends either way.
        if (result == kStagedUpdateNotWritten) sendStatus(1, kStagingFailed);
        else if (result == kStagedUpdateManifestFailed) sendStatus(1, kManifestFailed);
        platform::sys.removeReplacedContent();
        endRun(host);
        return true;
    }
    if (sameCommand(name, kPingCommand)) {
        sendToExtension(kPong);
        return true;
    }
    if (sameCommand(name, kSetAddonVersionCommand)) {
        host.browserFlavour = announcedFlavour(text);
        // The whole frame text is stored, not just a version value taken from it.
        host.storedAddonVersion = text;
        return true;
    }
    return false;
}

bool isUpdateCommand(const char* text, std::int32_t length) {
    const std::string name = extractCommandName(text, length);
    // The host run uses this to hold back an update that arrives while library code is on the
    // stack.
    return sameCommand(name, kUpdateLibraryCommand) || sameCommand(name, kUpdateExecutableCommand);
}

void sendStatus(std::int32_t code, const char* text) {
    std::string message = "{\"topic\":\"status\", \"code\":\"";
    // The code goes out as a quoted decimal string: sendStatus(1, "x") sends {"topic":"status",
    // "code":"1", "data":"x"}.
    message += std::to_string(code);
    message += "\", \"data\":\"";
    message += text;
    message += "\"}";
    sendToExtension(message.data(), message.size());
}

}  // namespace quorvane
