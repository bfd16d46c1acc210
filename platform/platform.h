// The launcher's view of Windows: every system and runtime operation that the
// launch sequence, the version record and the log need. Win32Platform maps each
// one onto the API call of the same meaning; FakePlatform (host tests) keeps a
// registry, a file tree and a record of calls in memory.
//
// Results are the system's own: Win32 status codes for the registry, BOOL-like
// bools plus LastError() for kernel32 calls, so that a log line reads the same
// whichever side produced it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// An opaque HANDLE, HKEY, HWND, HINSTANCE or FILE*, depending on the call.
using Handle = void*;

struct WindowsVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform_id = 0;
};

// What GetFileInformationByHandle and the file's owner tell about an open
// file.
struct FileFacts {
  uint32_t links = 0;          // names of the file (hard links), 1 on FAT
  bool reparse_point = false;  // a link of another kind (symbolic link, junction)
  // The owner is the account that runs the launcher: the token's user, or
  // its default owner (an elevated administrator's new files may belong to
  // the Administrators).
  bool owned = false;
  // The volume keeps no owners or access lists (FAT, exFAT, some shares):
  // FILE_PERSISTENT_ACLS is not among its flags. What the owner and the list
  // then read as is not documented, so |owned| and |private_list| say
  // nothing there. False when the flags cannot be read.
  bool no_access_lists = false;
  // No entry of its access list is inherited, and each allows only SYSTEM,
  // the Administrators or the account that runs the launcher: the list the
  // launcher gives what it makes, and the files and folders of others lack.
  bool private_list = false;
};

// What an open folder's security descriptor tells about it, as for FileFacts.
struct FolderFacts {
  bool owned = false;
  bool no_access_lists = false;
  bool private_list = false;
};

// How WaitAnswering returned: the object was signalled (a process ended),
// the time ran out, or the wait failed (the reason in LastError()).
enum class WaitResult { kEnded, kTimedOut, kFailed };
// No time limit for WaitAnswering (INFINITE).
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

struct LocalTime {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The thread's last-error value, as GetLastError.
  virtual uint32_t LastError() = 0;

  // Keeps DLLs beside the program (on a medium, in a download folder) from
  // being loaded: system directory only where the system supports it.
  virtual void RestrictDllSearchPath() = 0;

  // Application shell: LoadStringW of string |id| into |units| units;
  // the main window class; the message loop with accelerator table 132,
  // returning the quit message's code.
  virtual void LoadText(Handle instance, unsigned id, wchar_t* buffer, int units) = 0;
  virtual void RegisterMainWindowClass(Handle instance, const wchar_t* class_name) = 0;
  virtual int RunMessageLoop(Handle instance) = 0;

  // Hidden main window (CreateWindowExW with the launcher's fixed style and
  // geometry); null on failure. DestroyMainWindow posts the quit message.
  virtual Handle CreateMainWindow(Handle instance, const wchar_t* class_name,
                                  const wchar_t* title) = 0;
  virtual void DestroyMainWindow(Handle window) = 0;

  // Registry: |subkey| of HKEY_LOCAL_MACHINE, KEY_READ, 32-bit view. Both
  // return the registry status (0, 2 missing, 6 no key, 234 value too long).
  // On entry *bytes is the capacity of |data|, on success the bytes written.
  virtual long RegistryOpen(const wchar_t* subkey, Handle* key) = 0;
  virtual long RegistryQuery(Handle key, const wchar_t* name, void* data,
                             uint32_t* bytes) = 0;
  virtual void RegistryClose(Handle key) = 0;

  // Files, as GetTempPathW, GetTempFileNameW (unique number 0), _wunlink,
  // CreateDirectoryW, CopyFileW (overwrite allowed), SetCurrentDirectoryW and
  // GetCurrentDirectoryW. Sizes in UTF-16 units.
  virtual uint32_t TempPath(uint32_t size, wchar_t* buffer) = 0;
  virtual uint32_t TempFileName(const wchar_t* directory, const wchar_t* prefix,
                                wchar_t* name) = 0;
  virtual int Unlink(const wchar_t* path) = 0;
  // |security| null: default security, the parent's inheritable entries.
  // Otherwise SDDL text of the folder's descriptor, which CreateDirectoryW
  // gets itself (ConvertStringSecurityDescriptorToSecurityDescriptorW), so
  // the folder never exists without it; text that does not convert fails
  // the call with that function's code.
  virtual bool MakeDirectory(const wchar_t* path, const wchar_t* security) = 0;
  virtual bool CopyOver(const wchar_t* source, const wchar_t* destination) = 0;
  // DeleteFileW; it refuses a read-only file.
  virtual bool RemoveFile(const wchar_t* path) = 0;
  // Drops the read-only attribute (GetFileAttributesW, SetFileAttributesW),
  // keeping the others.
  virtual void ClearReadOnly(const wchar_t* path) = 0;
  virtual bool ChangeDirectory(const wchar_t* path) = 0;
  virtual uint32_t CurrentDirectory(uint32_t size, wchar_t* buffer) = 0;

  // The process token's user as SID text ("S-1-5-21-..."): OpenProcessToken,
  // GetTokenInformation(TokenUser), ConvertSidToStringSidW. False, the last
  // error set, on failure or when it does not fit in |units| (122).
  virtual bool UserSid(wchar_t* text, uint32_t units) = 0;

  // COM apartment on this thread (single-threaded, OLE1 DDE off).
  virtual long ComInitialize() = 0;
  virtual void ComUninitialize() = 0;

  // GetVersionExW with a zeroed OSVERSIONINFOW.
  virtual bool SystemVersion(WindowsVersion* version) = 0;

  // Whether the process's window station is visible (WSF_VISIBLE in
  // GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS)): false
  // in a service's session or a deployment tool's run as SYSTEM, where
  // nothing shown can be seen or closed. True when it cannot be told.
  virtual bool WindowStationVisible() = 0;

  // ShellExecuteExW with SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC, and
  // SEE_MASK_FLAG_NO_UI unless |error_box| (the shell's error box when the
  // start fails, shown until someone closes it), no owner, no parameters,
  // SW_SHOWNORMAL. |verb| and |directory| may be null. On success *process
  // is the started process's handle, or null if the shell handed none back.
  virtual bool ShellStart(const wchar_t* verb, const wchar_t* file, const wchar_t* directory,
                          bool error_box, Handle* process) = 0;
  // Waits until |object| (a process; null: none) is signalled, or for at
  // most |milliseconds| (kWaitForever: no limit), answering meanwhile every
  // message that other threads and programs send to this thread's windows
  // (an installer's broadcast waits for every window's answer); posted ones
  // stay queued. MsgWaitForMultipleObjectsEx(QS_SENDMESSAGE,
  // MWMO_INPUTAVAILABLE) and PeekMessageW(PM_NOREMOVE): a sent message wakes
  // it even when a call before it (the shell's start) already saw it in the
  // queue, which a plain wait would leave unanswered for good.
  virtual WaitResult WaitAnswering(Handle object, uint32_t milliseconds) = 0;
  // Whether a start could open |path| now: CreateFileW(GENERIC_READ |
  // GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING), the
  // access and sharing with which starting a program opens its file, closed
  // again at once. False, the last error set (32 or 33 while another program
  // holds the file), when it cannot.
  virtual bool ProbeForStart(const wchar_t* path) = 0;
  // GetTickCount: milliseconds since the system started, wrapping after 49.7
  // days; the difference of two readings, unsigned, is the time between.
  virtual uint32_t Milliseconds() = 0;
  // GetExitCodeProcess; a process still running reads as 259 (STILL_ACTIVE).
  virtual bool ProcessExitCode(Handle process, uint32_t* code) = 0;
  virtual void CloseProcessHandle(Handle handle) = 0;

  // CreateProcessW: no inheritance, flags 0, the launcher's environment and
  // current directory. |command_line| must be writable.
  virtual bool StartProcess(const wchar_t* application, wchar_t* command_line,
                            Handle* process, Handle* thread) = 0;

  // FormatMessageW from the system table in the user's default language,
  // inserts ignored; the text is allocated and must go to FreeSystemMessage
  // (LocalFree). Null when the code has no text.
  virtual wchar_t* SystemMessage(uint32_t code) = 0;
  virtual void FreeSystemMessage(wchar_t* text) = 0;

  virtual LocalTime Now() = 0;
  virtual void DebugOutput(const wchar_t* text) = 0;

  // A new folder, made and held open by one call, so that there is no
  // moment in which it exists unheld: NtCreateFile(FILE_LIST_DIRECTORY |
  // READ_CONTROL | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
  // FILE_CREATE, FILE_DIRECTORY_FILE) with the descriptor made from the SDDL
  // text |security|, as for MakeDirectory. Without FILE_SHARE_DELETE no one
  // else may open it for deletion, which a rename needs; listing access is
  // one that sharing looks at. It fails as CreateDirectoryW does: 183 when
  // the name exists, 3 above CreateDirectoryW's path limit. Null on failure,
  // the last error set.
  virtual Handle CreateHeldFolder(const wchar_t* path, const wchar_t* security) = 0;
  // GetSecurityInfo on the held folder at |path| (owner and access list),
  // the process token, and the flags of its volume (GetVolumeInformation-
  // ByHandleW; on Windows XP GetVolumeInformationW on the root of |path|).
  // False on failure, the last error set.
  virtual bool HeldFolderFacts(Handle folder, const wchar_t* path, FolderFacts* facts) = 0;
  virtual void ReleaseFolder(Handle folder) = 0;

  // The log file: CreateFileW(GENERIC_WRITE | FILE_READ_ATTRIBUTES |
  // READ_CONTROL, FILE_SHARE_READ, OPEN_ALWAYS or with |create_new|
  // CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT), so a link at |path| is opened
  // itself, never followed, and others may read the log but not write it
  // while it is open. A file it creates gets the descriptor made from the
  // SDDL text |security|, as for MakeDirectory; an existing one keeps its
  // own. Null on failure, the last error set (80 when |create_new| finds the
  // name taken).
  virtual Handle OpenLogFile(const wchar_t* path, bool create_new, const wchar_t* security) = 0;
  // GetFileInformationByHandle, the owner and access list by GetSecurityInfo
  // on the same handle, and its volume's flags, as for HeldFolderFacts.
  // False on failure, the last error set.
  virtual bool LogFileFacts(Handle file, const wchar_t* path, FileFacts* facts) = 0;
  // SetEndOfFile at the file's start.
  virtual bool TruncateLogFile(Handle file) = 0;
  // Closes a file that has not become a stream.
  virtual void CloseLogFileHandle(Handle file) = 0;
  // The file as the log stream (_open_osfhandle, _fdopen "w"): narrow text
  // mode, so a line feed reaches the file as CR LF. Null on failure, and the
  // file is closed either way. CloseLogFile returns fclose's result.
  virtual Handle LogStreamFromFile(Handle file) = 0;
  virtual void WriteLogFile(Handle stream, const char* text, size_t length) = 0;
  virtual void FlushLogFile(Handle stream) = 0;
  virtual int CloseLogFile(Handle stream) = 0;

  // Standard output, narrow text as for the log, buffered as the log is:
  // what is written goes out at FlushStandardOutput (fflush), in as few
  // writes as it takes. (Unbuffered, as the runtime leaves it for a
  // character device, each byte would be a write of its own.)
  virtual void WriteStandardOutput(const char* text, size_t length) = 0;
  virtual void FlushStandardOutput() = 0;
};

// The close of an Owner (platform/owner.h) whose handle goes back to the
// platform that handed it out, through |kClose|:
//   Owner<Handle, PlatformClose<&Platform::ReleaseFolder>> folder(system);
template <auto kClose>
struct PlatformClose {
  PlatformClose(Platform& system) : system(&system) {}  // implicit: owners are made from it
  template <typename OwnedHandle>
  void operator()(OwnedHandle handle) const {
    (system->*kClose)(handle);
  }
  Platform* system;
};

}  // namespace platform
