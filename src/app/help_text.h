// The text --help prints.
#pragma once

#include <string>

// The run modes and options, for the executable named `program` (a file
// name without its folder), in lines ended by "\n".
std::string helpText(const std::string& program, const std::string& version);
