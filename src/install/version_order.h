// Version texts as dotted numbers, and the check that refuses an executable
// older than the running one.
#pragma once

#include <string>

#include "install/payload.h"

constexpr char kVersionOlder[] = "version older than the running host";
constexpr char kVersionUnreadable[] = "version unreadable";

// Compares two version texts of decimal fields separated by full stops,
// field by field as numbers (leading zeros do not count; a missing field
// counts as 0, so "1.2" equals "1.2.0"). Sets `order` below, at or above 0
// as `a` is lower than, equal to or higher than `b`. False, with `order`
// untouched, when either text is empty or has a field that is not all digits.
bool compareVersions(const std::string& a, const std::string& b, int* order);

// A check that reads the version text of the written executable from its own
// resources and refuses it when it is lower than `running`, or when either
// version cannot be read or compared.
PayloadCheck downgradeCheck(const std::string& running);
