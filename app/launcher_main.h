// The program's whole run over the platform, shared by wWinMain and the
// host tests.
#pragma once

#include "platform/platform.h"

// The process exit code: always 0.
int LauncherMain(platform::Platform& system, platform::Handle instance);
