#include "install/deployment.h"

// Not built yet: installation fails without doing anything.
bool deploy(const char*, bool, bool) { return false; }
