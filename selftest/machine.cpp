#include "selftest/machine.h"

#include <algorithm>
#include <cwctype>

#include "selftest/names.h"
#include "tests/fixtures/fixture_io.h"
#include "tests/fixtures/launcher_job.h"

namespace selftest {
namespace {

// Paths prefixed so that the limit on path length does not apply.
std::wstring Unlimited(const std::wstring& path) { return L"\\\\?\\" + path; }

struct FoundFile {
  std::wstring name;
  bool folder;
};

std::vector<FoundFile> List(const std::wstring& folder) {
  std::vector<FoundFile> found;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(Unlimited(folder + L"\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    found.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                               (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0});
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return found;
}

void CollectNames(const std::wstring& folder, const std::wstring& prefix, bool recursive,
                  std::vector<std::wstring>* names) {
  for (const FoundFile& file : List(folder)) {
    if (recursive && file.folder) {
      CollectNames(folder + L"\\" + file.name, prefix + file.name + L"\\", true, names);
    } else {
      names->push_back(prefix + file.name);
    }
  }
}

// |path| as the system names it (long names), without repeated backslashes,
// in upper case.
std::wstring ComparablePath(const std::wstring& path) {
  std::wstring single;
  for (wchar_t c : path) {
    if (c != L'\\' || single.empty() || single.back() != L'\\') single += c;
  }
  std::wstring longer(32768, L'\0');
  const DWORD units = GetLongPathNameW(single.c_str(), &longer[0],
                                       static_cast<DWORD>(longer.size()));
  if (units > 0 && units < longer.size()) single.assign(longer.c_str(), units);
  for (wchar_t& c : single) c = static_cast<wchar_t>(std::towupper(c));
  return single;
}

}  // namespace

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ComparablePath(a) == ComparablePath(b);
}

bool MakeFolders(const std::wstring& path) {
  for (size_t at = path.find(L'\\', 3);; at = path.find(L'\\', at + 1)) {
    const std::wstring part = path.substr(0, at);
    if (!CreateDirectoryW(Unlimited(part).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    if (at == std::wstring::npos) return true;
  }
}

bool RemoveTree(const std::wstring& path) {
  const std::wstring unlimited = Unlimited(path);
  const DWORD attributes = GetFileAttributesW(unlimited.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  SetFileAttributesW(unlimited.c_str(), FILE_ATTRIBUTE_NORMAL);
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (!folder) return DeleteFileW(unlimited.c_str()) != FALSE;
  bool all = true;
  for (const FoundFile& file : List(path)) all = RemoveTree(path + L"\\" + file.name) && all;
  return RemoveDirectoryW(unlimited.c_str()) != FALSE && all;
}

std::vector<std::wstring> Names(const std::wstring& folder, bool recursive) {
  std::vector<std::wstring> names;
  CollectNames(folder, L"", recursive, &names);
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring PathOfLength(const std::wstring& root, size_t units) {
  std::wstring path = root;
  for (int number = 0; path.size() < units; ++number) {
    size_t step = std::min<size_t>(101, units - path.size());
    if (units - path.size() - step == 1) --step;  // a folder needs a separator and more
    wchar_t digits[3] = {static_cast<wchar_t>(L'0' + number / 10 % 10),
                         static_cast<wchar_t>(L'0' + number % 10), 0};
    path += L"\\" + (digits + std::wstring(100, L'x')).substr(0, step - 1);
  }
  return path;
}

// --- The product key ---------------------------------------------------------

namespace {

bool KeyExists(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

bool ProductKeyExists() { return KeyExists(kProductRegistryKey); }
bool VendorKeyExists() { return KeyExists(kVendorKey); }

long ProbeProductKey() {
  HKEY key = nullptr;
  const long status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

bool SetProductKey(const Values& values) {
  std::vector<fixture::RegistryValue> written;
  for (const auto& value : values) written.push_back(fixture::TextValue(value.first, value.second));
  // The vendor key stays until the end: it may have been there before.
  return fixture::ResetProductKey(kProductRegistryKey, nullptr, {0}, written);
}

void RemoveProductKey(bool vendor_key_was_there) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProductRegistryKey);
  if (!vendor_key_was_there) RegDeleteKeyW(HKEY_LOCAL_MACHINE, kVendorKey);  // only if empty
}

// --- Runs --------------------------------------------------------------------

namespace {

// The run in progress, for EndRunningLaunch (a console control handler runs
// on a thread of its own).
CRITICAL_SECTION* RunLock() {
  static CRITICAL_SECTION lock;
  static bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return &lock;
}
fixture::LauncherJob* g_running = nullptr;
const std::vector<std::wstring>* g_running_records = nullptr;

// Process ids that recorded a start in |record| and no end.
std::vector<DWORD> Unended(const std::wstring& record) {
  fixture::Settings lines;
  fixture::ReadSettings(record, &lines);
  std::vector<DWORD> running;
  for (const std::wstring& pid : fixture::All(lines, L"start")) {
    running.push_back(static_cast<DWORD>(_wtoi(pid.c_str())));
  }
  for (const std::wstring& pid : fixture::All(lines, L"end")) {
    auto found = std::find(running.begin(), running.end(), static_cast<DWORD>(_wtoi(pid.c_str())));
    if (found != running.end()) running.erase(found);
  }
  return running;
}

// True when no stand-in of |records| still runs; with |end|, ends those that do.
bool StandInsEnded(const std::vector<std::wstring>& records, bool end) {
  bool ended = true;
  for (const std::wstring& record : records) {
    for (DWORD pid : Unended(record)) {
      HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
      if (process == nullptr) continue;  // gone without recording its end
      if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
        if (end) {
          TerminateProcess(process, 1);
          WaitForSingleObject(process, 5000);
        } else {
          ended = false;
        }
      }
      CloseHandle(process);
    }
  }
  return ended;
}

struct WindowWatch {
  DWORD launcher_pid;
  LaunchResult* result;
};

BOOL CALLBACK BoxChild(HWND child, LPARAM button) {
  if (fixture::ClassOf(child) != L"Button") return TRUE;
  *reinterpret_cast<HWND*>(button) = child;
  return FALSE;
}

// A dialog box of the launcher is the shell's error box: it gets its button's
// command, as a click would send it (a click itself may be lost on a dialog
// that is not active). Any other visible window of the launcher is noted.
BOOL CALLBACK WatchWindow(HWND window, LPARAM context) {
  WindowWatch* watch = reinterpret_cast<WindowWatch*>(context);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != watch->launcher_pid || !IsWindowVisible(window)) return TRUE;
  const std::wstring class_name = fixture::ClassOf(window);
  if (class_name == L"#32770") {
    HWND button = nullptr;
    EnumChildWindows(window, BoxChild, reinterpret_cast<LPARAM>(&button));
    if (button != nullptr) {
      PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                   reinterpret_cast<LPARAM>(button));
      watch->result->box_closed = true;
    }
  } else if (watch->result->other_window.empty()) {
    wchar_t title[256] = {};
    InternalGetWindowText(window, title, 256);
    watch->result->other_window = class_name + L" \"" + title + L"\"";
  }
  return TRUE;
}

void EndRun(fixture::LauncherJob& run, const std::vector<std::wstring>& records) {
  run.End(1, 5000);
  StandInsEnded(records, true);
}

}  // namespace

LaunchResult RunLauncher(const Launch& launch) {
  LaunchResult result;
  fixture::JobLaunch start;
  start.program = launch.program;
  start.command_line = L"\"" + launch.program + L"\"";
  start.directory = launch.directory;
  start.environment = {{L"TMP", launch.temp}, {L"TEMP", launch.temp}};
  // The launcher's echo of its log goes to a file, not into this program's
  // output.
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  HANDLE echo = CreateFileW(launch.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (echo == INVALID_HANDLE_VALUE) {
    result.failure = L"the launcher's output file cannot be made, error " +
                     std::to_wstring(GetLastError());
    return result;
  }
  start.output = echo;
  fixture::LauncherJob run;
  const DWORD error = run.Start(start);
  CloseHandle(echo);
  if (error != 0) {
    result.failure = L"the launcher cannot be started, error " + std::to_wstring(error);
    return result;
  }
  EnterCriticalSection(RunLock());
  g_running = &run;
  g_running_records = &launch.records;
  LeaveCriticalSection(RunLock());

  const DWORD start_time = GetTickCount();
  run.Resume();
  WindowWatch watch = {run.process_id(), &result};
  for (;;) {
    const bool launcher_ended = WaitForSingleObject(run.process(), 20) == WAIT_OBJECT_0;
    EnumWindows(WatchWindow, reinterpret_cast<LPARAM>(&watch));
    if (launcher_ended && !run.Running() && StandInsEnded(launch.records, false)) break;
    if (GetTickCount() - start_time > launch.limit_ms) {
      result.timed_out = true;
      EndRun(run, launch.records);
      break;
    }
  }
  EnterCriticalSection(RunLock());
  g_running = nullptr;
  g_running_records = nullptr;
  LeaveCriticalSection(RunLock());
  result.exit_code = run.ExitCode();
  return result;
}

void EndRunningLaunch() {
  EnterCriticalSection(RunLock());
  if (g_running != nullptr) EndRun(*g_running, *g_running_records);
  LeaveCriticalSection(RunLock());
}

std::vector<Start> ReadStarts(const std::wstring& record) {
  fixture::Settings lines;
  fixture::ReadSettings(record, &lines);
  const auto modules = fixture::All(lines, L"module");
  const auto directories = fixture::All(lines, L"cwd");
  const auto command_lines = fixture::All(lines, L"command_line");
  const auto elevations = fixture::All(lines, L"elevated");
  std::vector<Start> starts;
  for (size_t i = 0; i < modules.size(); ++i) {
    starts.push_back({modules[i], i < directories.size() ? directories[i] : L"",
                      i < command_lines.size() ? command_lines[i] : L"",
                      i < elevations.size() ? elevations[i] : L""});
  }
  return starts;
}

}  // namespace selftest
