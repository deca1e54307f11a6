// The system's modules that only some runs need (the shell, COM, windows),
// for the Windows platform files: loaded from the system folder at their
// first use instead of with the executable. Each of them brings in the
// system's window machinery, whose set-up costs a process more than the rest
// of its start, and a host run that answers only host commands needs none.
#pragma once

#include <windows.h>

#include "platform/procedure_win32.h"

namespace platform {

// The system module `name` (such as "user32.dll"): the one the process has
// loaded already, else loaded now from the system folder alone, and kept;
// null when it cannot be loaded.
HMODULE systemModule(const char* name);

// The function `function` of the system module `module`; null when either
// cannot be found.
template <typename Fn>
Fn systemProcedure(const char* module, const char* function) {
    return procedure<Fn>(systemModule(module), function);
}

// Makes every later load of a module by bare name, by this program or by a
// system module on its behalf, search the system folder alone (and the
// folders added later for the vendor's library), never the executable's
// folder, the working folder or PATH. Called first thing in every run: an
// installer runs from a downloads folder, where anyone's files lie. Systems
// without that setting at least leave the working folder out.
void restrictModuleSearch();

}  // namespace platform
