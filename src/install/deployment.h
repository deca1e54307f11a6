// Installation of the running executable for its browser.
#pragma once

// Installs `source` for the flavour its own name selects: folder, copy,
// manifest, library file removed and, unless `updateMode`, registration.
// Failures are logged and, unless `quiet`, shown in message boxes.
bool deploy(const char* source, bool quiet, bool updateMode);
