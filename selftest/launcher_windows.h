// Watching the launcher's windows during a run: closing the shell's error
// box, cancelling a dialog that asks for an account, and asking windows
// whether they answer.
#pragma once

#include <windows.h>

#include <string>

#include "selftest/run.h"

namespace selftest {

struct WindowWatch {
  DWORD launcher_pid;
  LaunchResult* result;
};
// For EnumWindows with a WindowWatch.
BOOL CALLBACK WatchWindow(HWND window, LPARAM context);

struct WindowAnswer {
  DWORD launcher_pid;
  bool hung;
};
// For EnumWindows with a WindowAnswer.
BOOL CALLBACK AskWindow(HWND window, LPARAM context);

struct OthersAnswer {
  DWORD launcher_pid;
  std::wstring* hung;
};
// For EnumWindows with an OthersAnswer.
BOOL CALLBACK AskOtherWindow(HWND window, LPARAM context);

struct UnseenBox {
  DWORD launcher_pid;
  std::wstring* title;
};
// For EnumDesktopWindows with an UnseenBox.
BOOL CALLBACK FindUnseenBox(HWND window, LPARAM context);

}  // namespace selftest
