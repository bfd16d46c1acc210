#include "platform/win32_platform.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <winternl.h>

#include <cstdio>
#include <cwchar>

namespace platform {
namespace {

// The system error code for a ShellExecute result code (SE_ERR_*).
DWORD ShellResultToError(INT_PTR result) {
  switch (result) {
    case SE_ERR_FNF:
    case SE_ERR_PNF:
    case SE_ERR_ACCESSDENIED:
    case SE_ERR_OOM:
      return static_cast<DWORD>(result);  // the same numbers as the system's
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
    case SE_ERR_DDETIMEOUT:
      return ERROR_DDE_FAIL;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Release what the system handed out, keeping the last error of the call
// before, which the caller reads afterwards.
void CloseKeepingLastError(HANDLE handle) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
}

void LocalFreeKeepingLastError(void* memory) {
  const DWORD error = GetLastError();
  LocalFree(memory);
  SetLastError(error);
}

// A kernel handle (a token).
using KernelHandle = Owner<HANDLE, CloseWith<&CloseKeepingLastError>>;

// A text that ConvertSidToStringSidW allocated.
using LocalText = Owner<wchar_t*, CloseWith<&LocalFreeKeepingLastError>>;

// A SID of the process token: its user (TokenUser) or its default owner
// (TokenOwner), the owner its new files and folders get.
class TokenSid {
 public:
  // False, the last error set, when the token cannot be read.
  bool Read(TOKEN_INFORMATION_CLASS kind) {
    KernelHandle token;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) ||
        !GetTokenInformation(token.get(), kind, &information_, sizeof(information_), &size)) {
      return false;
    }
    sid_ = kind == TokenUser ? information_.user.User.Sid : information_.owner.Owner;
    return true;
  }
  PSID get() const { return sid_; }

 private:
  // The structure and the largest SID there is.
  union {
    TOKEN_USER user;
    TOKEN_OWNER owner;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } information_;
  PSID sid_ = nullptr;
};

// The running account: the token's user and default owner.
struct RunningAccount {
  TokenSid user;
  TokenSid owner;
  bool Read() { return user.Read(TokenUser) && owner.Read(TokenOwner); }
  bool Owns(PSID sid) const {
    return sid != nullptr && (EqualSid(sid, user.get()) || EqualSid(sid, owner.get()));
  }
};

// The owner and the access list of an open file or folder (GetSecurityInfo);
// the descriptor they lie in is released with LocalFree.
class HandleSecurity {
 public:
  // False, the last error set to GetSecurityInfo's status, on failure.
  bool Read(HANDLE object) {
    const DWORD status =
        GetSecurityInfo(object, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner_,
                        nullptr, &access_list_, nullptr, descriptor_.Receive());
    if (status != ERROR_SUCCESS) SetLastError(status);
    return status == ERROR_SUCCESS;
  }
  PSID owner() const { return owner_; }
  PACL access_list() const { return access_list_; }  // null: no list, everyone may all

 private:
  PSID owner_ = nullptr;
  PACL access_list_ = nullptr;
  Owner<PSECURITY_DESCRIPTOR, CloseWith<&LocalFreeKeepingLastError>> descriptor_;
};

// Whether the volume of |object|, opened at |path|, keeps no owners or
// access lists (FAT, exFAT, some shares): FILE_PERSISTENT_ACLS is not among
// its flags. GetVolumeInformationByHandleW exists from Vista on; Windows XP
// has GetVolumeInformationW on the volume's root alone. Flags that cannot be
// read count as a volume that keeps them, so that the checks apply.
bool KeepsNoAccessLists(HANDLE object, const wchar_t* path) {
  using ByHandleFn = BOOL(WINAPI*)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR,
                                   DWORD);
  const auto by_handle = reinterpret_cast<ByHandleFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetVolumeInformationByHandleW")));
  DWORD flags = 0;
  const DWORD error = GetLastError();
  bool read = false;
  if (by_handle != nullptr) {
    read = by_handle(object, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != FALSE;
  } else {
    wchar_t root[MAX_PATH];
    read = GetVolumePathNameW(path, root, MAX_PATH) &&
           GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  }
  SetLastError(error);
  return read && (flags & FILE_PERSISTENT_ACLS) == 0;
}

// True when |list| has no inherited entry and allows only SYSTEM, the
// Administrators and |user|. Denying entries take nothing away from that.
bool IsPrivateList(const ACL* list, PSID user) {
  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof(system);
  DWORD administrators_size = sizeof(administrators);
  if (list == nullptr ||
      !CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators,
                          &administrators_size)) {
    return false;
  }
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(list), i, &entry)) return false;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERITED_ACE) != 0) return false;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    PSID grantee = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (!EqualSid(grantee, system) && !EqualSid(grantee, administrators) &&
        !EqualSid(grantee, user)) {
      return false;
    }
  }
  return true;
}

// Security attributes that give a new object |descriptor|; handles made
// with them are not inherited.
SECURITY_ATTRIBUTES AttributesWith(const SecurityDescriptor& descriptor) {
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor.get();
  attributes.bInheritHandle = FALSE;
  return attributes;
}

}  // namespace

void SecurityDescriptor::LocalFreeClose::operator()(void* memory) const {
  LocalFreeKeepingLastError(memory);
}

void Win32Platform::FreeLibraryClose::operator()(Handle library) const {
  FreeLibrary(static_cast<HMODULE>(library));
}

SecurityDescriptor::SecurityDescriptor(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                           nullptr)) {
    descriptor_.Reset(descriptor);
  }
}

void* Win32Platform::SystemFunction(Library& library, const wchar_t* library_name,
                                    const char* name) {
  if (library.empty()) {
    // By full path, so that no other folder is ever searched.
    wchar_t path[MAX_PATH];
    const UINT directory_units = GetSystemDirectoryW(path, MAX_PATH);
    const size_t name_units = std::wcslen(library_name);
    if (directory_units == 0 || directory_units + 1 + name_units + 1 > MAX_PATH) {
      if (directory_units != 0) SetLastError(ERROR_BUFFER_OVERFLOW);
      return nullptr;
    }
    path[directory_units] = L'\\';
    std::wmemcpy(path + directory_units + 1, library_name, name_units + 1);
    library.Reset(LoadLibraryW(path));
    if (library.empty()) return nullptr;
  }
  FARPROC function = GetProcAddress(static_cast<HMODULE>(library.get()), name);
  return reinterpret_cast<void*>(function);
}

uint32_t Win32Platform::LastError() { return GetLastError(); }

void Win32Platform::RestrictDllSearchPath() {
  // Looked up at run time: Windows XP has neither, Vista without update
  // KB2533623 only the second.
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return;
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
  constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
  if (auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories")))) {
    set_default(kSearchSystem32);
  } else if (auto set_directory = reinterpret_cast<SetDllDirectoryFn>(
                 reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDllDirectoryW")))) {
    set_directory(L"");  // drops the current directory from the search
  }
}

void Win32Platform::LoadText(Handle instance, unsigned id, wchar_t* buffer, int units) {
  LoadStringW(static_cast<HINSTANCE>(instance), id, buffer, units);
}

Handle Win32Platform::CreateMainWindow(Handle instance, const wchar_t* class_name,
                                       const wchar_t* title) {
  return CreateWindowExW(0, class_name, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                         CW_USEDEFAULT, 0, nullptr, nullptr,
                         static_cast<HINSTANCE>(instance), nullptr);
}

void Win32Platform::DestroyMainWindow(Handle window) {
  DestroyWindow(static_cast<HWND>(window));
}

long Win32Platform::RegistryOpen(const wchar_t* subkey, Handle* key) {
  HKEY opened = nullptr;
  // A 32-bit process reads the 32-bit view by default; a 64-bit build of
  // this code must ask for it.
  REGSAM access = KEY_READ;
#ifdef _WIN64
  access |= KEY_WOW64_32KEY;
#endif
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, access, &opened);
  *key = status == ERROR_SUCCESS ? opened : nullptr;
  return status;
}

long Win32Platform::RegistryQuery(Handle key, const wchar_t* name, void* data,
                                  uint32_t* bytes) {
  DWORD size = *bytes;
  LONG status = RegQueryValueExW(static_cast<HKEY>(key), name, nullptr, nullptr,
                                 static_cast<BYTE*>(data), &size);
  *bytes = size;
  return status;
}

void Win32Platform::RegistryClose(Handle key) { RegCloseKey(static_cast<HKEY>(key)); }

uint32_t Win32Platform::TempPath(uint32_t size, wchar_t* buffer) {
  return GetTempPathW(size, buffer);
}

uint32_t Win32Platform::TempFileName(const wchar_t* directory, const wchar_t* prefix,
                                     wchar_t* name) {
  return GetTempFileNameW(directory, prefix, 0, name);
}

int Win32Platform::Unlink(const wchar_t* path) { return _wunlink(path); }

bool Win32Platform::MakeDirectory(const wchar_t* path, const wchar_t* security) {
  if (security == nullptr) return CreateDirectoryW(path, nullptr) != FALSE;
  SecurityDescriptor descriptor(security);
  if (descriptor.get() == nullptr) return false;
  SECURITY_ATTRIBUTES attributes = AttributesWith(descriptor);
  return CreateDirectoryW(path, &attributes) != FALSE;
}

Handle Win32Platform::CreateHeldFolder(const wchar_t* path, const wchar_t* security) {
  // CreateDirectoryW's limit, MAX_PATH-12 with the terminator: every later
  // step reaches the folder through calls that keep to MAX_PATH.
  if (std::wcslen(path) > MAX_PATH - 12 - 1) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  SecurityDescriptor descriptor(security);
  if (descriptor.get() == nullptr) return nullptr;

  // Looked up at run time, as the other late functions are, so that the
  // image imports only its five system libraries; ntdll is in every process.
  using NtCreateFileFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*,
                                      IO_STATUS_BLOCK*, LARGE_INTEGER*, ULONG, ULONG, ULONG,
                                      ULONG, void*, ULONG);
  using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);
  using RtlDosPathNameToNtPathNameFn = BOOLEAN(NTAPI*)(const wchar_t*, UNICODE_STRING*,
                                                       wchar_t**, void*);
  using RtlFreeUnicodeStringFn = void(NTAPI*)(UNICODE_STRING*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto create = reinterpret_cast<NtCreateFileFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  auto to_error = reinterpret_cast<RtlNtStatusToDosErrorFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  auto to_nt_path = reinterpret_cast<RtlDosPathNameToNtPathNameFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U")));
  auto free_string = reinterpret_cast<RtlFreeUnicodeStringFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlFreeUnicodeString")));
  if (create == nullptr || to_error == nullptr || to_nt_path == nullptr ||
      free_string == nullptr) {
    return nullptr;  // the last error says why
  }

  // The system's own name of the path, made as CreateDirectoryW makes it,
  // for every form it takes (a drive, a share, "\\?\", "\\?\UNC\",
  // "\\.\"), with Windows' path rules ("..", trailing dots) applied.
  UNICODE_STRING name = {};
  if (!to_nt_path(path, &name, nullptr, nullptr)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr,
                             descriptor.get());
  IO_STATUS_BLOCK status_block = {};
  HANDLE folder = nullptr;
  const LONG status =
      create(&folder, FILE_LIST_DIRECTORY | READ_CONTROL | SYNCHRONIZE, &attributes,
             &status_block, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
             FILE_CREATE, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  free_string(&name);
  if (status < 0) {
    SetLastError(to_error(status));
    return nullptr;
  }
  return folder;
}

bool Win32Platform::CopyOver(const wchar_t* source, const wchar_t* destination) {
  return CopyFileW(source, destination, FALSE) != FALSE;
}

bool Win32Platform::RemoveFile(const wchar_t* path) { return DeleteFileW(path) != FALSE; }

void Win32Platform::ClearReadOnly(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
  }
}

bool Win32Platform::ChangeDirectory(const wchar_t* path) {
  return SetCurrentDirectoryW(path) != FALSE;
}

uint32_t Win32Platform::CurrentDirectory(uint32_t size, wchar_t* buffer) {
  return GetCurrentDirectoryW(size, buffer);
}

bool Win32Platform::UserSid(wchar_t* text, uint32_t units) {
  TokenSid user;
  if (!user.Read(TokenUser)) return false;
  LocalText sid_text;
  if (!ConvertSidToStringSidW(user.get(), sid_text.Receive())) return false;
  const size_t length = std::wcslen(sid_text.get());
  if (length + 1 > units) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::wmemcpy(text, sid_text.get(), length + 1);
  return true;
}

long Win32Platform::ComInitialize() {
  using CoInitializeExFn = HRESULT(WINAPI*)(void*, DWORD);
  auto initialize = reinterpret_cast<CoInitializeExFn>(
      SystemFunction(ole32_, L"ole32.dll", "CoInitializeEx"));
  if (initialize == nullptr) return E_FAIL;
  return initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
}

void Win32Platform::ComUninitialize() {
  using CoUninitializeFn = void(WINAPI*)();
  auto uninitialize = reinterpret_cast<CoUninitializeFn>(
      SystemFunction(ole32_, L"ole32.dll", "CoUninitialize"));
  if (uninitialize != nullptr) uninitialize();
}

bool Win32Platform::SystemVersion(WindowsVersion* version) {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  // Deprecated, but with the manifest it reports the true version up to 10.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  BOOL ok = GetVersionExW(&info);
#pragma GCC diagnostic pop
  version->major = info.dwMajorVersion;
  version->minor = info.dwMinorVersion;
  version->build = info.dwBuildNumber;
  version->platform_id = info.dwPlatformId;
  return ok != FALSE;
}

bool Win32Platform::WindowStationVisible() {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) {
    return true;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool Win32Platform::ShellStart(const wchar_t* verb, const wchar_t* file,
                               const wchar_t* directory, bool error_box, Handle* process) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | (error_box ? 0 : SEE_MASK_FLAG_NO_UI);
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpDirectory = directory;
  info.nShow = SW_SHOWNORMAL;
  using ShellExecuteExWFn = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
  auto shell_execute = reinterpret_cast<ShellExecuteExWFn>(
      SystemFunction(shell32_, L"shell32.dll", "ShellExecuteExW"));
  *process = nullptr;
  if (shell_execute == nullptr) return false;  // the last error says why
  BOOL ok = shell_execute(&info);
  *process = ok ? info.hProcess : nullptr;
  if (!ok && GetLastError() == ERROR_SUCCESS) {
    // A failure must not read as "success": some shells (Wine's, once its
    // error box is closed) clear the last error; their result code says why.
    SetLastError(ShellResultToError(reinterpret_cast<INT_PTR>(info.hInstApp)));
  }
  return ok != FALSE;
}

WaitResult Win32Platform::WaitAnswering(Handle object, uint32_t milliseconds) {
  HANDLE handle = static_cast<HANDLE>(object);
  const DWORD count = handle != nullptr ? 1 : 0;
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD remaining = INFINITE;
    if (milliseconds != kWaitForever) {
      const DWORD waited = GetTickCount() - start;
      if (waited >= milliseconds) return WaitResult::kTimedOut;
      remaining = milliseconds - waited;
    }
    // MWMO_INPUTAVAILABLE: a sent message wakes the wait even when a call
    // before it already saw it in the queue.
    const DWORD result = MsgWaitForMultipleObjectsEx(count, count != 0 ? &handle : nullptr,
                                                     remaining, QS_SENDMESSAGE,
                                                     MWMO_INPUTAVAILABLE);
    if (count != 0 && result == WAIT_OBJECT_0) return WaitResult::kEnded;
    if (result == WAIT_TIMEOUT) return WaitResult::kTimedOut;
    if (result != WAIT_OBJECT_0 + count) return WaitResult::kFailed;
    // Delivers every sent message to its window; posted ones stay queued.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  }
}

bool Win32Platform::ProbeForStart(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_EXECUTE,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

uint32_t Win32Platform::Milliseconds() { return GetTickCount(); }

bool Win32Platform::ProcessExitCode(Handle process, uint32_t* code) {
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(static_cast<HANDLE>(process), &exit_code)) return false;
  *code = exit_code;
  return true;
}

void Win32Platform::CloseProcessHandle(Handle handle) {
  CloseHandle(static_cast<HANDLE>(handle));
}

bool Win32Platform::StartProcess(const wchar_t* application, wchar_t* command_line,
                                 Handle* process, Handle* thread) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(application, command_line, nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return false;
  }
  *process = started.hProcess;
  *thread = started.hThread;
  return true;
}

wchar_t* Win32Platform::SystemMessage(uint32_t code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 && text != nullptr) {
    LocalFree(text);
    text = nullptr;
  }
  return text;
}

void Win32Platform::FreeSystemMessage(wchar_t* text) { LocalFree(text); }

LocalTime Win32Platform::Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

void Win32Platform::DebugOutput(const wchar_t* text) { OutputDebugStringW(text); }

bool Win32Platform::HeldFolderFacts(Handle folder, const wchar_t* path, FolderFacts* facts) {
  RunningAccount account;
  HandleSecurity security;
  if (!security.Read(static_cast<HANDLE>(folder)) || !account.Read()) return false;
  facts->owned = account.Owns(security.owner());
  facts->private_list = IsPrivateList(security.access_list(), account.user.get());
  facts->no_access_lists = KeepsNoAccessLists(static_cast<HANDLE>(folder), path);
  return true;
}

void Win32Platform::ReleaseFolder(Handle folder) { CloseHandle(static_cast<HANDLE>(folder)); }

Handle Win32Platform::OpenLogFile(const wchar_t* path, bool create_new,
                                 const wchar_t* security) {
  SecurityDescriptor descriptor(security);
  if (descriptor.get() == nullptr) return nullptr;
  SECURITY_ATTRIBUTES attributes = AttributesWith(descriptor);
  // FILE_READ_ATTRIBUTES for GetFileInformationByHandle and READ_CONTROL for
  // the owner; sharing looks at neither.
  HANDLE file = CreateFileW(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                            FILE_SHARE_READ, &attributes, create_new ? CREATE_NEW : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return file != INVALID_HANDLE_VALUE ? file : nullptr;
}

bool Win32Platform::LogFileFacts(Handle file, const wchar_t* path, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION information = {};
  RunningAccount account;
  HandleSecurity security;
  if (!GetFileInformationByHandle(static_cast<HANDLE>(file), &information) ||
      !security.Read(static_cast<HANDLE>(file)) || !account.Read()) {
    return false;
  }
  facts->links = information.nNumberOfLinks;
  facts->reparse_point = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts->owned = account.Owns(security.owner());
  facts->private_list = IsPrivateList(security.access_list(), account.user.get());
  facts->no_access_lists = KeepsNoAccessLists(static_cast<HANDLE>(file), path);
  return true;
}

bool Win32Platform::TruncateLogFile(Handle file) {
  return SetFilePointer(static_cast<HANDLE>(file), 0, nullptr, FILE_BEGIN) !=
             INVALID_SET_FILE_POINTER &&
         SetEndOfFile(static_cast<HANDLE>(file)) != FALSE;
}

void Win32Platform::CloseLogFileHandle(Handle file) { CloseHandle(static_cast<HANDLE>(file)); }

Handle Win32Platform::LogStreamFromFile(Handle file) {
  // From here the descriptor owns the handle, and then the stream does.
  const int descriptor =
      _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_TEXT);
  if (descriptor == -1) {
    CloseHandle(static_cast<HANDLE>(file));
    return nullptr;
  }
  FILE* stream = _fdopen(descriptor, "w");
  if (stream == nullptr) _close(descriptor);
  return stream;
}

void Win32Platform::WriteLogFile(Handle stream, const char* text, size_t length) {
  std::fwrite(text, 1, length, static_cast<FILE*>(stream));
}

void Win32Platform::FlushLogFile(Handle stream) { std::fflush(static_cast<FILE*>(stream)); }

int Win32Platform::CloseLogFile(Handle stream) { return std::fclose(static_cast<FILE*>(stream)); }

void Win32Platform::WriteStandardOutput(const char* text, size_t length) {
  if (!standard_output_buffered_) {
    // Before its first use: the runtime buffers a file or a pipe, but leaves
    // a character device (a console, NUL) unbuffered and then writes each
    // byte on its own.
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    standard_output_buffered_ = true;
  }
  std::fwrite(text, 1, length, stdout);
}

void Win32Platform::FlushStandardOutput() { std::fflush(stdout); }

}  // namespace platform
