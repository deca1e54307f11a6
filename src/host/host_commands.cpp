#include "host/host_commands.h"

#include <cstring>

#include "diag/log.h"
#include "diag/version.h"
#include "host/framing.h"
#include "install/self_update.h"
#include "platform/platform.h"

std::string storedAddonVersion;

namespace {

constexpr char kCommandKey[] = "JSONCommand";
constexpr std::size_t kNameBuffer = 260;

constexpr char kPong[] = "{\"topic\":\"pong\"}";
constexpr char kUpdateLibraryFailed[] = "Error updating OLMEX.dll";
constexpr char kStagingFailed[] = "Error writing staged update file";
constexpr char kManifestFailed[] = "Error rewriting manifest for update";

// Case-insensitive comparison of ASCII letters, as in the "C" locale.
bool sameCommand(const std::string& name, const char* command) {
    std::size_t i = 0;
    for (; i < name.size() && command[i]; ++i) {
        unsigned char a = static_cast<unsigned char>(name[i]);
        unsigned char b = static_cast<unsigned char>(command[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return i == name.size() && command[i] == '\0';
}

BrowserFlavour announcedFlavour(const char* text) {
    if (std::strstr(text, "Opera")) return kFlavourOpera;
    if (std::strstr(text, "Firefox")) return kFlavourFirefox;
    return kFlavourChrome;
}

void endRun(HostContext& host) {
    writeLog("Closing...");
    host.terminateRequested = true;
}

}  // namespace

std::string extractCommandName(const char* text, std::int32_t length) {
    const char* key = std::strstr(text, kCommandKey);
    if (!key) return std::string();
    const char* opening = std::strstr(key, ":\"");
    if (!opening) return std::string();
    const char* name = opening + 2;
    if (name - text >= length) return std::string();
    const char* closing = std::strchr(name, '"');
    if (!closing) return std::string();
    const std::size_t size = static_cast<std::size_t>(closing - name);
    if (size >= kNameBuffer) return std::string();
    return std::string(name, size);
}

bool handleHostCommand(HostContext& host, const char* text, std::int32_t length) {
    const std::string name = extractCommandName(text, length);

    if (sameCommand(name, "updateDLL")) {
        if (updateLibrary(host, text, length)) {
            sendStatus(0, getHostVersion().c_str());
        } else {
            writeLog("\n**** Error: updateDLL failed\n");
            sendStatus(1, kUpdateLibraryFailed);
            endRun(host);
        }
        // Only now, with the answer out: a large old library takes a while.
        platform::sys.removeReplacedContent();
        return true;
    }
    if (sameCommand(name, "updateNative")) {
        const std::int32_t result = stageNativeUpdate(host, text, length);
        if (result == kStagedUpdateNotWritten) sendStatus(1, kStagingFailed);
        else if (result == kStagedUpdateManifestFailed) sendStatus(1, kManifestFailed);
        platform::sys.removeReplacedContent();
        endRun(host);
        return true;
    }
    if (sameCommand(name, "ping")) {
        sendToExtension(kPong);
        return true;
    }
    if (sameCommand(name, "setAddonVersion")) {
        host.browserFlavour = announcedFlavour(text);
        storedAddonVersion = text;
        return true;
    }
    return false;
}

bool isUpdateCommand(const char* text, std::int32_t length) {
    const std::string name = extractCommandName(text, length);
    return sameCommand(name, "updateDLL") || sameCommand(name, "updateNative");
}

void sendStatus(std::int32_t code, const char* text) {
    std::string message = "{\"topic\":\"status\", \"code\":\"";
    message += std::to_string(code);
    message += "\", \"data\":\"";
    message += text;
    message += "\"}";
    sendToExtension(message.data(), message.size());
}
