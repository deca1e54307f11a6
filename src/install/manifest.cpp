#include "install/manifest.h"

#include "common/json_escape.h"
#include "diag/log.h"
#include "install/flavour.h"
#include "install/paths.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

constexpr char kPlaceholder[] = "EXE_PATH";
constexpr char kExtracting[] = "Extracting manifest...";
constexpr char kExtractingFailed[] = "Extracting failed";
constexpr char kWritten[] = "Written %d bytes";
constexpr char kDone[] = "Done";

// A Windows file name never holds these characters, but a Linux path may,
// and one of them unescaped would break the manifest or name another file.
std::string jsonStringText(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        char bytes[kControlEscapeLength];
        escaped.append(bytes, writeJsonEscaped(static_cast<unsigned char>(c), bytes));
    }
    return escaped;
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    std::string result;
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(from, start)) != std::string::npos;
         start = found + from.size())
        result.append(text, start, found - start).append(to);
    return result.append(text, start, std::string::npos);
}

}  // namespace

std::string loadTextResource(std::uint16_t id) {
    std::string bytes;
    if (!platform::sys.findTextResource(id, &bytes)) return std::string();
    return bytes;
}

bool extractManifest(BrowserFlavour flavour, const std::string& executableName,
                     const std::string& folder) {
    writeLog(kExtracting);
    // Replacing in UTF-8 equals replacing in UTF-16: the placeholder is
    // ASCII, and no other character's bytes contain ASCII bytes.
    const std::string rawTemplate = loadTextResource(flavourTraits(flavour).templateId);
    const std::string templateText =
        platform::sys.ansiToUtf8(rawTemplate.substr(0, rawTemplate.find('\0')));
    const std::string executable = jsonStringText(platform::sys.ansiToUtf8(
        platform::sys.manifestExecutablePath(folder.c_str(), executableName.c_str())));
    const std::string manifest = replaceAll(templateText, kPlaceholder, executable);

    // An empty manifest would register a host no browser can start, and
    // would replace a working one.
    const std::string path = joinPath(folder, kManifestFileName);
    if (templateText.empty() || !fitsPathBuffer(path)) {
        writeLog(kExtractingFailed);
        return false;
    }
    const platform::WriteResult result = platform::sys.replaceFile(
        path.c_str(), manifest.data(), manifest.size(), platform::FileMode::Data);
    if (!result.opened) {
        writeLog(kExtractingFailed);
        return false;
    }
    writeLogInt(kWritten, static_cast<std::int32_t>(result.written));
    writeLog(kDone);
    return result.written == manifest.size();
}

}  // namespace quorvane
