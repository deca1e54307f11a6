// The process entry on Linux.
#include <signal.h>

#include "app/run_modes.h"
#include "host/host_run.h"
#include "update/update_signature.h"

int main(int argc, char** argv) {
    // A closed output pipe or a full file system must make a write fail,
    // never end the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    quorvane::updateKey = quorvane::kBuiltInUpdateKey;
    quorvane::frameLogging = QUORVANE_LOG_FRAME_CONTENTS ? quorvane::FrameLogging::Contents
                                                         : quorvane::FrameLogging::LengthAndCommand;
    return quorvane::runEntryPoint(argc, argv);
}
