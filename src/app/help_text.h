// The text --help prints.
#pragma once

#include <string>

namespace quorvane {

// What the text says differently from one system to the other.
struct HelpFacts {
    // The installation shows its failures in message boxes (Windows); else
    // on standard error.
    bool messageBoxes;
    // A host run with a terminal on standard input only says what the
    // program is, and exits with 2 (Linux).
    bool refusesTerminal;
};

// The options a person uses, for the executable named `program` (a file
// name without its folder), in lines ended by "\n". The forms that only the
// program itself or an updater uses are left out.
std::string helpText(const std::string& program, const std::string& version, const HelpFacts& facts);

}  // namespace quorvane
