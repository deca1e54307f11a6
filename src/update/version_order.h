// Version texts as dotted numbers, and the checks that refuse an executable
// or a library older than one the installation has.
#pragma once

#include <memory>
#include <string>

#include "update/payload.h"

namespace quorvane {

constexpr char kVersionOlder[] = "version older than the running host";
constexpr char kVersionOlderThanInstalled[] = "version older than the installed host";
constexpr char kLibraryVersionOlder[] = "version older than the installed library";
constexpr char kVersionUnreadable[] = "version unreadable";

// Compares two version texts of decimal fields separated by full stops,
// field by field as numbers (leading zeros do not count; a missing field
// counts as 0, so "1.2" equals "1.2.0"). Sets `order` below, at or above 0
// as `a` is lower than, equal to or higher than `b`. False, with `order`
// untouched, when either text is empty or has a field that is not all digits.
bool compareVersions(const std::string& a, const std::string& b, int* order);

// A check that reads the version text of the written executable from its own
// resources and refuses it when it is lower than `running` (kVersionOlder),
// or than that of the executable at `installed` (kVersionOlderThanInstalled),
// or when it or `running` cannot be read or compared. An `installed` file
// that is missing or has no readable version does not count.
PayloadCheck downgradeCheck(const std::string& running, const std::string& installed);

// The reason to refuse installing the executable whose version is
// `candidate` over the one at `installed`: empty when nothing is installed
// there (or its version cannot be read) or `candidate` is not older;
// kVersionUnreadable when `candidate` is not a version text.
std::string installedHostVerdict(const std::string& candidate, const std::string& installed);

// A check that reads the written library's file version (readFileVersion)
// and refuses it when it cannot be read, or when it is lower than
// `installed` (kLibraryVersionOlder; empty: any version will do). The
// version of a library it accepts goes to `accepted`.
PayloadCheck libraryVersionCheck(const std::string& installed, std::shared_ptr<std::string> accepted);

}  // namespace quorvane
