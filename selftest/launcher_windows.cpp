#include "selftest/launcher_windows.h"

#include "testkit/fixture_io.h"

namespace selftest {
namespace {

struct DialogKind {
  HWND button = nullptr;     // the first push button
  bool asks_account = false;  // a field, a list or a choice, as a dialog for an account has
};

// The shell's error box holds texts and push buttons only. XP's "Run As"
// dialog, which the runas verb brings up there, offers a choice of account
// and fields for its name and password.
BOOL CALLBACK KindOfChild(HWND child, LPARAM context) {
  DialogKind* kind = reinterpret_cast<DialogKind*>(context);
  const std::wstring class_name = fixture::ClassOf(child);
  if (class_name == L"Static") return TRUE;
  if (class_name == L"Button") {
    const LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      if (kind->button == nullptr) kind->button = child;
      return TRUE;
    }
  }
  kind->asks_account = true;
  return TRUE;
}

struct WindowWatch {
  DWORD launcher_pid;
  LaunchResult* result;
};

// A dialog box of the launcher is either the shell's error box, which gets
// its button's command as a click would send it (a click itself may be lost
// on a dialog that is not active), or a dialog that asks for an account,
// which is cancelled. Any other visible window of the launcher is noted.
BOOL CALLBACK WatchWindow(HWND window, LPARAM context) {
  WindowWatch* watch = reinterpret_cast<WindowWatch*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != watch->launcher_pid || !IsWindowVisible(window)) return TRUE;
  const std::wstring class_name = fixture::ClassOf(window);
  if (class_name == L"#32770") {
    DialogKind kind;
    EnumChildWindows(window, KindOfChild, reinterpret_cast<LPARAM>(&kind));
    if (kind.asks_account) {
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      if (watch->result->account_dialog.empty()) watch->result->account_dialog = fixture::WindowTitle(window);
    } else if (kind.button != nullptr) {
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(kind.button), BN_CLICKED),
                   reinterpret_cast<LPARAM>(kind.button));
      watch->result->box_closed = true;
    }
  } else if (watch->result->other_window.empty()) {
    watch->result->other_window = class_name + L" \"" + fixture::WindowTitle(window) + L"\"";
  }
  return TRUE;
}

struct WindowAnswer {
  DWORD launcher_pid;
  bool hung;
};

BOOL CALLBACK AskWindow(HWND window, LPARAM context) {
  WindowAnswer* ask = reinterpret_cast<WindowAnswer*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  DWORD_PTR answer = 0;
  if (pid == ask->launcher_pid &&
      !SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &answer)) {
    ask->hung = true;
    return FALSE;
  }
  return TRUE;
}

struct OthersAnswer {
  DWORD launcher_pid;
  std::wstring* hung;
};

// A window of another program that does not answer holds up every plain
// SendMessage to HWND_BROADCAST; SMTO_ABORTIFHUNG does not wait for one
// that Windows already counts as hung.
BOOL CALLBACK AskOtherWindow(HWND window, LPARAM context) {
  OthersAnswer* ask = reinterpret_cast<OthersAnswer*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  DWORD_PTR answer = 0;
  if (pid != ask->launcher_pid && pid != GetCurrentProcessId() &&
      !SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer)) {
    if (!ask->hung->empty()) *ask->hung += L"; ";
    *ask->hung += fixture::ClassOf(window) + L" \"" + fixture::WindowTitle(window) +
                  L"\" (process " + std::to_wstring(pid) + L")";
  }
  return TRUE;
}

struct UnseenBox {
  DWORD launcher_pid;
  std::wstring* title;
};

// A dialog box of the launcher on a desktop that this program does not
// watch (and no one sees).
BOOL CALLBACK FindUnseenBox(HWND window, LPARAM context) {
  UnseenBox* find = reinterpret_cast<UnseenBox*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != find->launcher_pid || fixture::ClassOf(window) != L"#32770") return TRUE;
  *find->title = fixture::WindowTitle(window);
  return FALSE;
}

}  // namespace

void WatchLauncherWindows(DWORD launcher_pid, LaunchResult* result) {
  WindowWatch watch = {launcher_pid, result};
  EnumWindows(WatchWindow, reinterpret_cast<LPARAM>(&watch));
}

bool LauncherWindowHangs(DWORD launcher_pid) {
  WindowAnswer ask = {launcher_pid, false};
  EnumWindows(AskWindow, reinterpret_cast<LPARAM>(&ask));
  return ask.hung;
}

std::wstring HungWindowsOfOthers(DWORD launcher_pid) {
  std::wstring hung;
  OthersAnswer ask = {launcher_pid, &hung};
  EnumWindows(AskOtherWindow, reinterpret_cast<LPARAM>(&ask));
  return hung;
}

std::wstring BoxOn(HDESK desktop, DWORD launcher_pid) {
  std::wstring title;
  UnseenBox find = {launcher_pid, &title};
  EnumDesktopWindows(desktop, FindUnseenBox, reinterpret_cast<LPARAM>(&find));
  return title;
}

}  // namespace selftest
