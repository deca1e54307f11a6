// The process entry on Windows: a GUI-subsystem program with no window,
// taking its words from the C runtime's split of the command line.
#include <windows.h>

#include <cstdlib>

#include "app/run_modes.h"
#include "host/host_run.h"
#include "platform/system_module_win32.h"
#include "update/update_signature.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before anything loads a module by name.
    platform::restrictModuleSearch();
    quorvane::updateKey = quorvane::kBuiltInUpdateKey;
    quorvane::frameLogging = QUORVANE_LOG_FRAME_CONTENTS ? quorvane::FrameLogging::Contents
                                                         : quorvane::FrameLogging::LengthAndCommand;
    return quorvane::runEntryPoint(__argc, __argv);
}
