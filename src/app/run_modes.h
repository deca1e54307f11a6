// The entry point's work: classify the command line, run one mode, log.
#pragma once

#include <cstdint>

enum RunMode : std::int32_t {
    DryRun = 0,
    Host = 1,
    Install = 2,
    Deploy = 3,
    UpdateFromParent = 4,
    StagedUpdateLaunch = 5,
};

// The run mode of a command line of `count` words, word 0 the program path
// as given. Reads nothing else.
RunMode classifyCommandLine(std::int32_t count, const char* const* words);

// True when the elevated retry is to use the "runas" verb: an NT-family
// system other than version 5.1.
bool isElevationAvailable();

// The whole process: logs "Started", runs the mode the words select, logs
// "Exit" (not in Install mode). Always returns 0. The installing modes copy
// the running image; the elevated retry starts word 0.
int runEntryPoint(std::int32_t count, const char* const* words);
