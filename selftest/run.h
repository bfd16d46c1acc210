// Runs of the launcher that the self-test starts, follows and ends.
#pragma once

#include <windows.h>

#include <string>

namespace selftest {

struct Launch {
  std::wstring program;
  std::wstring directory;  // its current directory
  std::wstring temp;       // TMP and TEMP in its environment
  std::wstring output;     // file for its standard output and error; none: not kept
  HANDLE token = nullptr;  // the token to start it with; none: this program's
  // The desktop to start it on ("station\desktop") and its handle; none:
  // this program's.
  std::wstring desktop;
  HDESK desktop_handle = nullptr;
  DWORD limit_ms = 0;
};

struct LaunchResult {
  std::wstring failure;  // why the run could not be started, or was stopped
  DWORD start_error = 0;  // Windows' answer when the launcher could not be started
  bool timed_out = false;
  DWORD exit_code = 0;
  std::wstring launcher_elevated;  // "1", "0", or "unknown" where Windows has no elevation
  bool box_closed = false;         // the shell's error box showed and was closed
  std::wstring account_dialog;     // title of a dialog that asked for an account
  std::wstring other_window;       // class and title of another window shown
  // At the time limit, the title of a dialog box of the launcher on the
  // desktop it was started on, when that is not this program's.
  std::wstring unseen_box;
  // At the time limit, a window of the launcher did not answer a message
  // sent to it.
  bool launcher_hung = false;
  // At the time limit, the top-level windows of other programs that did
  // not answer: class, title and process of each, separated by "; ".
  std::wstring hung_windows;
  // Processes started by the launcher that could not be followed, and so
  // were neither waited for nor ended.
  std::wstring left_alone;
};

// Starts the launcher and waits until it and every program it started have
// ended, closing the shell's error box (a dialog of the launcher) the way a
// user would, and cancelling a dialog that asks for an account. At
// |limit_ms| it ends them all. Only processes this program can prove its
// own are waited for or ended: the launcher, by the handle of its start;
// the programs it starts, by the job or by their parent's ID (which the
// launcher's handle keeps from being reused) and a creation time after the
// launcher's.
LaunchResult RunLauncher(const Launch& launch);

}  // namespace selftest
