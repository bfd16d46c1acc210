#include "selftest/run.h"

#include <tlhelp32.h>

#include <algorithm>

#include "selftest/machine.h"
#include "testkit/fixture_io.h"
#include "testkit/launcher_job.h"

namespace selftest {
namespace {

// Guards the run in progress and the product key: a console control handler
// runs on a thread of its own, while the main thread may be about to write
// the key or start a run.
CRITICAL_SECTION* Lock() {
  static CRITICAL_SECTION lock;
  static bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return &lock;
}

bool g_stopped = false;

}  // namespace

Locked::Locked() { EnterCriticalSection(Lock()); }
Locked::~Locked() { LeaveCriticalSection(Lock()); }

bool StoppedWhileLocked() { return g_stopped; }

namespace {

ULONGLONG CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A run and the programs the launcher started, each by a handle that proves
// it (see RunLauncher).
struct Followed {
  fixture::LauncherJob* run = nullptr;
  ULONGLONG launcher_created = 0;
  std::vector<DWORD> child_ids;
  std::vector<HANDLE> children;
  std::wstring left_alone;
};
Followed* g_running = nullptr;  // under Lock()

// The processes whose parent ID is |parent|.
std::vector<DWORD> ChildrenOf(DWORD parent) {
  std::vector<DWORD> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != 0) {
      found.push_back(entry.th32ProcessID);
    }
  }
  CloseHandle(snapshot);
  return found;
}

bool Contains(const std::vector<DWORD>& ids, DWORD id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Takes on the launcher's children that are not followed yet. A process
// counts as one only when, with its handle held (so that its ID cannot pass
// to another), it is still listed with the launcher's ID as its parent and
// was created after the launcher: the launcher's own handle keeps that ID
// from being reused.
void FollowChildren(Followed* followed) {
  const DWORD launcher = followed->run->process_id();
  std::vector<std::pair<DWORD, HANDLE>> opened;
  for (DWORD id : ChildrenOf(launcher)) {
    if (Contains(followed->child_ids, id)) continue;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION,
                                 FALSE, id);
    const DWORD error = process == nullptr ? GetLastError() : 0;
    if (process != nullptr) {
      opened.push_back({id, process});
    } else if (error != ERROR_INVALID_PARAMETER) {  // that one: gone already
      followed->left_alone += L" process " + std::to_wstring(id) +
                              L" cannot be opened (error " + std::to_wstring(error) + L");";
      followed->child_ids.push_back(id);
    }
  }
  if (opened.empty()) return;
  const std::vector<DWORD> still = ChildrenOf(launcher);
  for (const auto& candidate : opened) {
    if (Contains(still, candidate.first) &&
        CreationTime(candidate.second) >= followed->launcher_created) {
      followed->child_ids.push_back(candidate.first);
      followed->children.push_back(candidate.second);
    } else {
      CloseHandle(candidate.second);  // gone, and its ID passed on
    }
  }
}

bool ChildrenEnded(const Followed& followed) {
  for (HANDLE child : followed.children) {
    if (WaitForSingleObject(child, 0) == WAIT_TIMEOUT) return false;
  }
  return true;
}

// Ends the run and every followed child, and waits until they have ended.
void EndFollowed(Followed* followed) {
  followed->run->End(1, 5000);
  // A program the launcher started just before its end, outside the job.
  FollowChildren(followed);
  for (HANDLE child : followed->children) TerminateProcess(child, 1);
  for (HANDLE child : followed->children) WaitForSingleObject(child, 5000);
}

struct WindowWatch {
  DWORD launcher_pid;
  LaunchResult* result;
};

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

LaunchResult RunLauncher(const Launch& launch) {
  LaunchResult result;
  fixture::JobLaunch start;
  start.program = launch.program;
  start.command_line = L"\"" + launch.program + L"\"";
  start.directory = launch.directory;
  start.environment = {{L"TMP", launch.temp}, {L"TEMP", launch.temp}};
  start.token = launch.token;
  start.desktop = launch.desktop;
  // The installer that an unelevated launcher has elevated is started by
  // Windows' elevation service, which may take it out of the job; it is
  // followed as the launcher's child all the same.
  start.breakaway_ok = launch.token != nullptr;
  // The launcher's echo of its log goes to a file, not into this program's
  // output.
  HANDLE echo = nullptr;
  if (!launch.output.empty()) {
    SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
    echo = CreateFileW(launch.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (echo == INVALID_HANDLE_VALUE) {
      result.failure = L"the launcher's output file cannot be made, error " +
                       std::to_wstring(GetLastError());
      return result;
    }
    start.output = echo;
  }
  fixture::LauncherJob run;
  Followed followed;
  followed.run = &run;
  {
    // Started and followed in one step: Ctrl-C ends the program at any
    // moment, and a launcher left suspended outside the job would never end.
    Locked locked;
    const DWORD error = g_stopped ? ERROR_CANCELLED : run.Start(start);
    if (echo != nullptr) CloseHandle(echo);
    if (error != 0) {
      result.start_error = g_stopped ? 0 : error;
      result.failure = g_stopped ? L"interrupted"
                                 : L"the launcher cannot be started, error " +
                                       std::to_wstring(error);
      return result;
    }
    result.launcher_elevated = ElevationOf(run.process());
    followed.launcher_created = CreationTime(run.process());
    g_running = &followed;
    run.Resume();
  }

  const DWORD start_time = GetTickCount();
  WindowWatch watch = {run.process_id(), &result};
  for (;;) {
    const bool launcher_ended = WaitForSingleObject(run.process(), 20) == WAIT_OBJECT_0;
    EnumWindows(WatchWindow, reinterpret_cast<LPARAM>(&watch));
    Locked locked;
    if (g_stopped) {
      result.failure = L"interrupted";
      break;
    }
    // After the launcher ended too, for a program it started just before.
    FollowChildren(&followed);
    if (launcher_ended && !run.Running() && ChildrenEnded(followed)) break;
    if (GetTickCount() - start_time > launch.limit_ms) {
      result.timed_out = true;
      WindowAnswer ask = {run.process_id(), false};
      EnumWindows(AskWindow, reinterpret_cast<LPARAM>(&ask));
      result.launcher_hung = ask.hung;
      OthersAnswer others = {run.process_id(), &result.hung_windows};
      EnumWindows(AskOtherWindow, reinterpret_cast<LPARAM>(&others));
      if (launch.desktop_handle != nullptr) {
        UnseenBox find = {run.process_id(), &result.unseen_box};
        EnumDesktopWindows(launch.desktop_handle, FindUnseenBox, reinterpret_cast<LPARAM>(&find));
      }
      EndFollowed(&followed);
      break;
    }
  }
  {
    Locked locked;
    g_running = nullptr;
  }
  result.exit_code = run.ExitCode();
  result.left_alone = followed.left_alone;
  for (HANDLE child : followed.children) CloseHandle(child);
  return result;
}

void StopStarting() {
  Locked locked;
  g_stopped = true;
}

void EndRunning() {
  Locked locked;
  if (g_running != nullptr) EndFollowed(g_running);
}

bool Stopped() {
  Locked locked;
  return g_stopped;
}


}  // namespace selftest
