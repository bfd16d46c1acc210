// The launch sequence: decide, stage and run the installer, start the
// notifier, logging every step.
#pragma once

#include "launch/constants.h"
#include "log/log.h"
#include "platform/owner.h"
#include "platform/platform.h"

// Module-wide state shared with the application shell.
// Program instance, stored first thing by InitInstance; the About box uses it.
extern platform::Handle g_instance;
// Main window title (string 103) and class name (string 132), loaded by
// wWinMain; kLoadStringUnits UTF-16 units each.
inline constexpr int kLoadStringUnits = 100;
extern wchar_t g_title[kLoadStringUnits];
extern wchar_t g_window_class[kLoadStringUnits];

// The COM apartment that StageAndRunInstaller opens and StartNotifier closes;
// whoever holds it last closes it if a phase did not.
class ComApartment {
 public:
  explicit ComApartment(platform::Platform& system)
      : system_(system), open_(Uninitialize{&system}) {}

  void Open() {
    system_.ComInitialize();  // the result is not examined
    open_.Reset(true);
  }
  void Close() { open_.Close(); }

 private:
  struct Uninitialize {
    void operator()(bool) const { system->ComUninitialize(); }
    platform::Platform* system;
  };

  platform::Platform& system_;
  Owner<bool, Uninitialize> open_;
};

// TRUE (1): ran to its end and the main window is destroyed. FALSE (0): stopped
// early; the caller does not enter the message loop.
int InitInstance(platform::Platform& system, platform::Handle instance);

// True when the installer must run.
bool CheckInstalledProduct(platform::Platform& system);

// Each returns true to go on, false to stop the sequence. On true the current
// directory is the staging folder and |com| is open.
bool StageAndRunInstaller(platform::Platform& system, ComApartment& com);
bool StartNotifier(platform::Platform& system, ComApartment& com);

// Logs that |operation| could not build its path within |units|.
inline void LogPathTooLong(platform::Platform& system, const wchar_t* operation,
                           unsigned units) {
  WriteLog(system, L"InitInstance: %s has failed, the path does not fit in %u units.\n",
           operation, units);
}
