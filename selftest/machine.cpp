#include "selftest/machine.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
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

// --- The product key and the run in progress ---------------------------------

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

struct Locked {
  Locked() { EnterCriticalSection(Lock()); }
  ~Locked() { LeaveCriticalSection(Lock()); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

bool g_stopped = false;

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
  Locked locked;
  if (g_stopped) return false;
  // The vendor key stays until the end: it may have been there before.
  return fixture::ResetProductKey(kProductRegistryKey, nullptr, {0}, written);
}

void RemoveProductKey(bool vendor_key_was_there) {
  Locked locked;
  // The vendor key goes only if it is empty.
  fixture::ResetProductKey(kProductRegistryKey, vendor_key_was_there ? nullptr : kVendorKey, {0},
                           {});
}

// --- Runs --------------------------------------------------------------------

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

}  // namespace

LaunchResult RunLauncher(const Launch& launch) {
  LaunchResult result;
  fixture::JobLaunch start;
  start.program = launch.program;
  start.command_line = L"\"" + launch.program + L"\"";
  start.directory = launch.directory;
  start.environment = {{L"TMP", launch.temp}, {L"TEMP", launch.temp}};
  start.token = launch.token;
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

void StopForGood() {
  Locked locked;
  g_stopped = true;
  if (g_running != nullptr) EndFollowed(g_running);
}

bool Stopped() {
  Locked locked;
  return g_stopped;
}

// --- Elevation, volumes and the version block ----------------------------------

namespace {

// TOKEN_INFORMATION_CLASS values from Vista on, which XP's headers lack.
constexpr int kTokenElevationType = 18;
constexpr int kTokenElevation = 20;

bool TokenNumber(HANDLE token, int information, DWORD* value) {
  DWORD size = 0;
  return GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(information), value,
                             sizeof(*value), &size) != FALSE;
}

bool SameAccount(HANDLE a, HANDLE b) {
  std::vector<BYTE> first = TokenUserOf(a);
  std::vector<BYTE> second = TokenUserOf(b);
  return !first.empty() && !second.empty() &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(first.data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(second.data())->User.Sid);
}

// ConsentPromptBehaviorAdmin, or 5, Windows' own when it is not set.
DWORD ConsentPromptBehaviorAdmin() {
  DWORD value = 5;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return value;
  }
  DWORD type = 0;
  DWORD read = 0;
  DWORD size = sizeof(read);
  if (RegQueryValueExW(key, L"ConsentPromptBehaviorAdmin", nullptr, &type,
                       reinterpret_cast<BYTE*>(&read), &size) == ERROR_SUCCESS &&
      type == REG_DWORD) {
    value = read;
  }
  RegCloseKey(key);
  return value;
}

}  // namespace

std::vector<BYTE> TokenUserOf(HANDLE token) {
  std::vector<BYTE> buffer(1024);
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &size)) {
    buffer.clear();
  }
  return buffer;
}

std::wstring ElevationOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return L"unknown";
  DWORD elevated = 0;
  const bool known = TokenNumber(token, kTokenElevation, &elevated);
  CloseHandle(token);
  if (!known) return L"unknown";
  return elevated ? L"1" : L"0";
}

ElevationFacts ShellToken(HANDLE* primary) {
  *primary = nullptr;
  ElevationFacts facts;
  facts.consent_prompt_behavior_admin = ConsentPromptBehaviorAdmin();
  HWND shell = GetShellWindow();
  DWORD shell_id = 0;
  if (shell == nullptr || GetWindowThreadProcessId(shell, &shell_id) == 0) return facts;
  facts.shell_found = true;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell_id);
  HANDLE token = nullptr;
  if (process == nullptr ||
      !OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE, &token)) {
    facts.shell_error = GetLastError();
    if (process != nullptr) CloseHandle(process);
    return facts;
  }
  CloseHandle(process);
  HANDLE own = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) {
    facts.same_account = SameAccount(token, own);
    CloseHandle(own);
  }
  DWORD type = 0;
  if (TokenNumber(token, kTokenElevationType, &type)) facts.shell_elevation_type = type;
  if (!DuplicateTokenEx(token,
                        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, primary)) {
    facts.shell_error = GetLastError();
    *primary = nullptr;
  }
  CloseHandle(token);
  return facts;
}

VolumeFacts VolumeOf(const std::wstring& path) {
  VolumeFacts facts;
  wchar_t root[MAX_PATH + 1] = {};
  wchar_t file_system[MAX_PATH + 1] = {};
  DWORD flags = 0;
  if (GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) &&
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, file_system,
                            MAX_PATH + 1)) {
    facts.file_system = file_system;
    facts.flags = flags;
  }
  return facts;
}

bool ReadVersionBlock(const std::wstring& path, VersionBlock* block) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) ||
      fixed_size < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto dotted = [](DWORD high, DWORD low) {
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
           std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
  };
  block->file_version = dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  block->product_version = dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  // The texts of the block's first translation.
  WORD* translation = nullptr;
  UINT translation_size = 0;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translation), &translation_size) &&
      translation_size >= 4) {
    wchar_t prefix[64];
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    const auto text = [&](const wchar_t* name) {
      wchar_t* value = nullptr;
      UINT units = 0;
      const std::wstring query = std::wstring(prefix) + name;
      if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &units) ||
          value == nullptr) {
        return std::wstring();
      }
      return std::wstring(value);
    };
    block->file_version_text = text(L"FileVersion");
    block->product_version_text = text(L"ProductVersion");
  }
  return true;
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
