/*
 * Runs the launch sequence once: window, log, decision, then installer and notifier if the
 * decision asks for them. A step that fails returns 0 at once.
 */
#include "launch/launch.h"
#include "log/log.h"

platform::Handle g_instance = nullptr;
wchar_t g_title[kLoadStringUnits] = {};
wchar_t g_window_class[kLoadStringUnits] = {};

int InitInstance(platform::Platform& system, platform::Handle instance) {
  g_instance = instance;
  platform::Handle window =
      system.CreateMainWindow(instance, g_window_class, g_title);
  if (window == nullptr) return 0;  // the log is not open yet

  OpenLog(system);
  WriteLog(system, L"InitInstance: start\n");

  if (CheckInstalledProduct(system)) {
    // Scoped to this block, so COM is closed before the window is destroyed.
    ComApartment com(system);
    if (!StageAndRunInstaller(system, com)) return 0;
    if (!StartNotifier(system, com)) return 0;
  }

  WriteLog(system, L"InitInstance: end\n");
  system.DestroyMainWindow(window);
  CloseLog(system);
  return 1;
}
