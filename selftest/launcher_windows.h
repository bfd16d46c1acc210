// Watching the launcher's windows during a run: closing the shell's error
// box, cancelling a dialog that asks for an account, and asking windows
// whether they answer.
#pragma once

#include <windows.h>

#include <string>

#include "selftest/run.h"

namespace selftest {

// One look at the launcher's visible windows (process |launcher_pid|): the
// shell's error box gets its button's command, as a click would send it
// (|result|'s box_closed), a dialog that asks for an account is cancelled
// (account_dialog), and any other window is noted (other_window).
void WatchLauncherWindows(DWORD launcher_pid, LaunchResult* result);

// A window of the launcher does not answer a message sent to it within 2 s.
bool LauncherWindowHangs(DWORD launcher_pid);

// The top-level windows of other programs than the launcher and this one
// that do not answer: class, title and process of each, separated by "; ".
std::wstring HungWindowsOfOthers(DWORD launcher_pid);

// The title of a dialog box of the launcher on |desktop|, one that this
// program does not watch; empty when there is none.
std::wstring BoxOn(HDESK desktop, DWORD launcher_pid);

}  // namespace selftest
