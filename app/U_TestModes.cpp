#include "app/U_TestModes.h"

// The test-mode unit fills this in.
bool RunWcTestMode() { return false; }
