#include "update/version_order.h"

#include <algorithm>
#include <vector>

#include "diag/version.h"
#include "platform/platform.h"

namespace quorvane {

namespace {

// The fields of `text` without their leading zeros; false when a field is
// empty or has a byte that is not a digit.
bool splitFields(const std::string& text, std::vector<std::string>* fields) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = std::min(text.find('.', start), text.size());
        if (stop == start) return false;
        std::size_t first = start;
        for (std::size_t i = start; i < stop; ++i)
            if (text[i] < '0' || text[i] > '9') return false;
        while (first + 1 < stop && text[first] == '0') ++first;
        fields->push_back(text.substr(first, stop - first));
        if (stop == text.size()) return true;
        start = stop + 1;
    }
}

// Two numbers in decimal without leading zeros, of any length.
int compareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace

bool compareVersions(const std::string& a, const std::string& b, int* order) {
    std::vector<std::string> left, right;
    if (!splitFields(a, &left) || !splitFields(b, &right)) return false;
    const std::size_t count = std::max(left.size(), right.size());
    left.resize(count, "0");
    right.resize(count, "0");
    for (std::size_t i = 0; i < count; ++i)
        if (const int field = compareNumbers(left[i], right[i]); field != 0) {
            *order = field;
            return true;
        }
    *order = 0;
    return true;
}

std::string installedHostVerdict(const std::string& candidate, const std::string& installed) {
    if (installed.empty() ||
        platform::sys.fileKind(installed.c_str()) != platform::FileKind::File)
        return std::string();
    const std::string version = readVersionString(installed.c_str());
    int order = 0;
    if (!compareVersions(version, version, &order)) return std::string();
    if (!compareVersions(candidate, version, &order)) return kVersionUnreadable;
    return order < 0 ? std::string(kVersionOlderThanInstalled) : std::string();
}

PayloadCheck downgradeCheck(const std::string& running, const std::string& installed) {
    PayloadCheck check;
    check.verdict = [running, installed](const char* temporaryPath) {
        const std::string candidate = readVersionString(temporaryPath);
        int order = 0;
        if (!compareVersions(candidate, running, &order)) return std::string(kVersionUnreadable);
        if (order < 0) return std::string(kVersionOlder);
        // The installed executable may be newer than this host: another
        // host's staged update may have been installed since this one
        // started.
        return installedHostVerdict(candidate, installed);
    };
    return check;
}

PayloadCheck libraryVersionCheck(const std::string& installed, std::shared_ptr<std::string> accepted) {
    PayloadCheck check;
    check.verdict = [installed, accepted](const char* temporaryPath) {
        const std::string version = readFileVersion(temporaryPath);
        int order = 0;
        if (version.empty()) return std::string(kVersionUnreadable);
        if (!installed.empty() && compareVersions(version, installed, &order) && order < 0)
            return std::string(kLibraryVersionOlder);
        *accepted = version;
        return std::string();
    };
    return check;
}

}  // namespace quorvane
