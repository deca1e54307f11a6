// The entry point's work: classify the command line, run one mode, log.
#pragma once

#include <cstdint>

namespace quorvane {

enum class RunMode : std::int32_t {
    DryRun = 0,
    Host = 1,
    Install = 2,
    Deploy = 3,
    UpdateFromParent = 4,
    StagedUpdateLaunch = 5,
    Uninstall = 6,
    ShowVersion = 7,
    ShowHelp = 8,
    Check = 9,
};

// Exit codes of the modes that report whether they succeeded.
constexpr int kExitSucceeded = 0;
constexpr int kExitFailed = 1;
// A host run refused because a terminal, not a browser, is on standard input.
constexpr int kExitAtTerminal = 2;

// The run mode of a command line of `count` words, word 0 the program path
// as given. Reads nothing else.
RunMode classifyCommandLine(std::int32_t count, const char* const* words);

// True when the elevated retry is to use the "runas" verb: an NT-family
// system other than version 5.1.
bool isElevationAvailable();

// The whole process: runs the mode the words select, with its start and end
// in the log (no end in Install mode, nor after an uninstall removed the log).
// Returns the exit code: kExitFailed when Uninstall or Check failed, and
// where the installing modes report on the console (Linux) when Install or
// Deploy failed; kExitAtTerminal when a host run found a terminal on standard
// input where that is refused (Linux), after one line on standard error
// saying what the program is; otherwise 0. The installing modes copy the running image;
// the elevated retry starts word 0.
int runEntryPoint(std::int32_t count, const char* const* words);

}  // namespace quorvane
