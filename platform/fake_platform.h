// An in-memory Windows for host tests: a product key, a file tree with a
// current directory, scripted failures, and a record of the calls made. It
// fails with the codes Windows uses, so a failure path means the same here
// and under Wine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

class FakePlatform : public Platform {
 public:
  FakePlatform();

  // --- Set-up -------------------------------------------------------------
  // The product key's existence and values (raw bytes, type not kept).
  bool product_key_exists = false;
  void SetValue(const std::wstring& name, const std::wstring& text);  // with NUL
  void SetValueBytes(const std::wstring& name, std::vector<uint8_t> bytes);

  // Files and folders; paths are case-insensitive like NTFS's. The set-up
  // calls below make any path; the Platform calls answer as Windows does.
  // A name leads to a file: what Windows keeps per file (content, the
  // read-only attribute, being held open, the owner) is the same under each
  // of its names, and a handle keeps to its file whatever becomes of the
  // name.
  std::wstring temp_path = L"C:\\Temp\\";
  std::wstring current_directory = L"D:\\";
  void AddDirectory(const std::wstring& path);
  void AddFile(const std::wstring& path, const std::string& content = "");
  bool FileExists(const std::wstring& path) const;
  // The read-only attribute of the file, which copies take from their source
  // (a CD's files have it).
  void SetReadOnly(const std::wstring& path);
  bool IsReadOnly(const std::wstring& path) const;
  // Another process holds the file open for writing, sharing it for reading
  // at most (a second launcher holds its log so), or for reading with no
  // sharing at all (a virus scanner scanning it). Then a copy from it fails,
  // as CopyFileW opens its source sharing only reading
  // (fileio/moving-and-replacing-files), and so do a copy onto it, opening it
  // for writing or for a start (ProbeForStart, ShellStart) and deleting it,
  // by any of its names: all with 32. The log file this fake has open
  // (OpenLogFile, until it is closed) is held so too. ReleaseHold lets go.
  void HoldOpen(const std::wstring& path);
  void ReleaseHold(const std::wstring& path);
  bool DirectoryExists(const std::wstring& path) const;
  std::string FileContent(const std::wstring& path) const;
  // Every file and folder, as created (original case), sorted.
  std::vector<std::wstring> Entries() const;

  // The path limits of a Windows without long-path support, which is every
  // Windows the launcher runs on (its manifest does not opt in). Off for
  // tests of the launcher's own bounds, which lie far above them.
  bool path_limit = true;

  // Second names and links. |name| becomes a second name (hard link) of the
  // existing file |existing|: both share one content, and removing either
  // name leaves the file under the other. Or |name| is a symbolic link to
  // |target|, which the log's operations open as the link itself; its
  // attributes (read-only) are its own, not its target's.
  void AddHardLink(const std::wstring& name, const std::wstring& existing);
  void AddSymbolicLink(const std::wstring& name, const std::wstring& target);

  // Access lists, in SDDL's own words. Entries that a folder took from its
  // parent carry "ID" in their flags, as Windows marks them.
  struct AccessEntry {
    std::wstring flags, rights, sid;  // e.g. "OICI", "FA", "SY"
    bool operator==(const AccessEntry& other) const {
      return flags == other.flags && rights == other.rights && sid == other.sid;
    }
  };
  struct AccessList {
    bool is_protected = false;  // "P": nothing inherited from the parent
    std::vector<AccessEntry> entries;
  };
  // Sets the list of the folder or file at |path| from SDDL
  // "D:[P](A;flags;rights;;;sid)...".
  void SetSecurity(const std::wstring& path, const std::wstring& sddl);
  // The list a folder or file was made with (or set to). A folder made with
  // default security, or a list that is not protected, takes its parent's
  // entries that folders inherit (CI), and keeps those that files inherit
  // (OI) as inherit-only (OI IO) for the files below; a file takes those
  // that files inherit (OI).
  AccessList Security(const std::wstring& path) const;
  // The process token's user, and its default owner: the owner of what the
  // launcher makes (an elevated administrator's may be the Administrators).
  std::wstring user_sid = L"S-1-5-21-3623811015-3361044348-30300820-1013";
  std::wstring default_owner_sid = L"S-1-5-32-544";
  // False: the volume keeps no owners or access lists (FAT, exFAT), as its
  // flags say (no FILE_PERSISTENT_ACLS). What the owner and the list of a
  // file or folder there read as is undocumented: here whatever SetOwner and
  // SetSecurity gave it.
  bool persistent_acls = true;
  // A file or folder that another account made; all else is the running
  // account's (its user's).
  void SetOwner(const std::wstring& path, const std::wstring& sid);

  // Renames a folder as MoveFileW does, for another process of a test: 32
  // while the folder (or one below it) is held open or is the current
  // directory, 183 when |to| exists, 2 or 3 when |from| is missing.
  bool MoveFolder(const std::wstring& from, const std::wstring& to);

  WindowsVersion version{6, 1, 7601, 2};
  // The tick count (Milliseconds); it moves on in waits (WaitAnswering
  // without a process waits its whole time) and by |probe_ms| in each
  // ProbeForStart, as a look at a file on a slow share takes time.
  uint32_t ticks = 0;
  uint32_t probe_ms = 0;
  // The process's window station is visible (WindowStationVisible). When it
  // is not, a shell start that fails with its error box allowed shows the
  // box where no one can close it: on Windows the call would not return;
  // the fake notes |invisible_box| and returns.
  bool window_station_visible = true;
  bool invisible_box = false;
  LocalTime time{8, 15, 42, 7};

  // Makes the next calls of |operation| (a method name) fail with |error|.
  // "ShellStartNoProcess" makes ShellStart succeed without a handle; a failed
  // "WaitAnswering" leaves the process running.
  void Fail(const std::string& operation, uint32_t error) { failures_[operation] = error; }
  // Makes |operation| fail with |error| only for the |path| it works on
  // (MakeDirectory: the folder; CopyOver: the destination; RemoveFile: the
  // file). A failed copy leaves the first half of the file behind, as a disk
  // that fills up does.
  void FailOn(const std::string& operation, const std::wstring& path, uint32_t error);
  // What the installer's process returns.
  uint32_t installer_exit_code = 0;
  // Messages that other programs sent to the launcher's window and that wait
  // for their answer. Each WaitAnswering answers them all, those that the
  // thread had seen before included, as MWMO_INPUTAVAILABLE makes the wait
  // return for them (api/winuser/nf-winuser-msgwaitformultipleobjectsex).
  unsigned sent_messages = 0;
  // Runs when the installer is started, as the installer itself would.
  std::function<void(FakePlatform&)> on_shell_execute;
  // Runs before each recorded call (by its record, e.g. "CopyOver"), as
  // another process working at the same time would; not for the calls it
  // makes itself.
  std::function<void(FakePlatform&, const std::string& call)> before_call;

  // --- Record -------------------------------------------------------------
  // Calls in order, e.g. "RegistryOpen", "CloseProcessHandle process".
  std::vector<std::string> calls;
  std::string standard_output;  // what has gone out, at each flush
  unsigned standard_output_flushes = 0;
  std::vector<std::wstring> debug_output;
  std::wstring log_path;  // of the last OpenLogFile
  struct ShellExecuteCall {
    bool had_verb;
    std::wstring verb, file, directory;
    bool had_directory;
    bool error_box;
  };
  std::vector<ShellExecuteCall> shell_executes;
  struct StartProcessCall {
    std::wstring application, command_line, current_directory;
  };
  std::vector<StartProcessCall> started;
  std::wstring registered_class;
  int open_handles = 0;  // process and thread handles not yet closed
  int com_depth = 0;
  unsigned answered_messages = 0;  // sent messages delivered and answered

  // --- Platform -----------------------------------------------------------
  uint32_t LastError() override { return last_error_; }
  void RestrictDllSearchPath() override { Record("RestrictDllSearchPath"); }
  void LoadText(Handle instance, unsigned id, wchar_t* buffer, int units) override;
  void RegisterMainWindowClass(Handle instance, const wchar_t* class_name) override;
  int RunMessageLoop(Handle instance) override;
  Handle CreateMainWindow(Handle instance, const wchar_t* class_name,
                          const wchar_t* title) override;
  void DestroyMainWindow(Handle window) override;
  long RegistryOpen(const wchar_t* subkey, Handle* key) override;
  long RegistryQuery(Handle key, const wchar_t* name, void* data, uint32_t* bytes) override;
  void RegistryClose(Handle key) override;
  uint32_t TempPath(uint32_t size, wchar_t* buffer) override;
  uint32_t TempFileName(const wchar_t* directory, const wchar_t* prefix, wchar_t* name) override;
  int Unlink(const wchar_t* path) override;
  bool MakeDirectory(const wchar_t* path, const wchar_t* security) override;
  bool CopyOver(const wchar_t* source, const wchar_t* destination) override;
  bool RemoveFile(const wchar_t* path) override;
  void ClearReadOnly(const wchar_t* path) override;
  bool ChangeDirectory(const wchar_t* path) override;
  uint32_t CurrentDirectory(uint32_t size, wchar_t* buffer) override;
  bool UserSid(wchar_t* text, uint32_t units) override;
  long ComInitialize() override;
  void ComUninitialize() override;
  bool SystemVersion(WindowsVersion* version) override;
  bool WindowStationVisible() override;
  bool ShellStart(const wchar_t* verb, const wchar_t* file, const wchar_t* directory,
                  bool error_box, Handle* process) override;
  WaitResult WaitAnswering(Handle object, uint32_t milliseconds) override;
  bool ProbeForStart(const wchar_t* path) override;
  uint32_t Milliseconds() override { return ticks; }
  bool ProcessExitCode(Handle process, uint32_t* code) override;
  void CloseProcessHandle(Handle handle) override;
  bool StartProcess(const wchar_t* application, wchar_t* command_line, Handle* process,
                    Handle* thread) override;
  wchar_t* SystemMessage(uint32_t code) override;
  void FreeSystemMessage(wchar_t* text) override;
  LocalTime Now() override { return time; }
  void DebugOutput(const wchar_t* text) override { debug_output.push_back(text); }
  Handle CreateHeldFolder(const wchar_t* path, const wchar_t* security) override;
  bool HeldFolderFacts(Handle folder, const wchar_t* path, FolderFacts* facts) override;
  void ReleaseFolder(Handle folder) override;
  Handle OpenLogFile(const wchar_t* path, bool create_new, const wchar_t* security) override;
  bool LogFileFacts(Handle file, const wchar_t* path, FileFacts* facts) override;
  bool TruncateLogFile(Handle file) override;
  void CloseLogFileHandle(Handle file) override;
  Handle LogStreamFromFile(Handle file) override;
  void WriteLogFile(Handle stream, const char* text, size_t length) override;
  void FlushLogFile(Handle stream) override;
  int CloseLogFile(Handle stream) override;
  void WriteStandardOutput(const char* text, size_t length) override {
    unflushed_output_.append(text, length);
  }
  void FlushStandardOutput() override {
    standard_output += unflushed_output_;
    unflushed_output_.clear();
    ++standard_output_flushes;
  }

 private:
  struct FileData;
  using FilePtr = std::shared_ptr<FileData>;

  // Notes |call| and lets another process act first (before_call).
  void Record(const std::string& call);
  // True (and sets the last error) when |operation| is scripted to fail.
  bool Failing(const std::string& operation);
  bool FailingOn(const std::string& operation, const std::wstring& path);
  // True (and sets the last error to 3) when |path| has more than |units|
  // characters and the path limit is on.
  bool TooLong(const std::wstring& path, size_t units);
  // True (and sets the last error) when the file at |path| is not there.
  bool Missing(const std::wstring& path);
  // What a call on the missing |full| (a full path) answers: 2 when it alone
  // is missing, 3 when a folder on its path is.
  uint32_t NotFoundCode(const std::wstring& full);
  // CreateDirectoryW's work, unrecorded and without scripted failures.
  bool CreateFolder(const std::wstring& path, const wchar_t* security);
  // What a new file or folder at |path| takes from its parent: the entries
  // for folders (CI) or for files (OI), marked inherited (ID).
  std::vector<AccessEntry> Inherited(const std::wstring& path, bool folder) const;
  // Nothing inherited, and every entry for SYSTEM, the Administrators or the
  // token's user.
  bool IsPrivate(const AccessList& list) const;
  std::wstring Resolve(const std::wstring& path) const;
  Handle NewHandle(const std::string& label);
  std::string LabelOf(Handle handle) const;

  uint32_t last_error_ = 0;
  std::string unflushed_output_;
  std::map<std::string, uint32_t> failures_;
  // Key: operation and lower-case full path.
  std::map<std::pair<std::string, std::wstring>, uint32_t> path_failures_;
  std::map<std::wstring, std::vector<uint8_t>> values_;
  std::map<std::wstring, std::wstring> directories_;  // key: lower case
  // A file, whichever of its names leads to it.
  struct FileData {
    std::string content;
    bool read_only = false;
    bool held_open = false;
    std::wstring link_target{};  // a symbolic link's target
    std::wstring owner{};        // empty: the running account's user
    AccessList security{};
  };
  struct Name {
    std::wstring name;  // as created
    FilePtr file;
  };
  // The file that the name |key| (lower case) leads to.
  FileData& Named(const std::wstring& key) const { return *files_.at(key).file; }
  // Open elsewhere (HoldOpen), or by the launcher as its log: either handle
  // shares reading at most.
  bool HeldOpen(const std::wstring& key) const;  // |key| lower case
  unsigned NameCount(const FilePtr& file) const;
  // |owner| (empty: the user's) is the token's user or default owner.
  bool OwnedByUser(const std::wstring& owner) const;
  std::map<std::wstring, Name> files_;           // key: lower case
  std::map<std::wstring, AccessList> security_;  // key: lower case
  std::map<std::wstring, std::wstring> folder_owners_;  // key: lower case
  std::map<Handle, std::string> handles_;
  std::map<Handle, FilePtr> log_streams_;
  std::map<Handle, std::wstring> held_folders_;  // the folder's key
  bool in_before_call_ = false;
  std::set<Handle> ended_processes_;
  uintptr_t next_handle_ = 0x100;
  unsigned temp_counter_ = 0x1A2B;
};

}  // namespace platform
