#include "app/launcher_main.h"

#include "app/resource.h"
#include "launch/launch.h"

int LauncherMain(platform::Platform& system, platform::Handle instance) {
  // Before anything can load a DLL on demand.
  system.RestrictDllSearchPath();
  system.LoadText(instance, IDS_APP_TITLE, g_title, kLoadStringUnits);
  system.LoadText(instance, IDS_WINDOW_CLASS, g_window_class, kLoadStringUnits);
  system.RegisterMainWindowClass(instance, g_window_class);  // failure: no window

  if (!InitInstance(system, instance)) return 0;
  // The window is gone and its quit message posted: the loop ends at once.
  return system.RunMessageLoop(instance);
}
