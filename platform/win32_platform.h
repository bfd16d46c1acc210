// The launcher's operations on real Windows, one API call each. The window
// class and the message loop belong to the application shell, which
// completes this class.
#pragma once

#include "platform/owner.h"
#include "platform/platform.h"

namespace platform {

class Win32Platform : public Platform {
 public:
  Win32Platform() = default;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  uint32_t LastError() override;
  void RestrictDllSearchPath() override;
  void LoadText(Handle instance, unsigned id, wchar_t* buffer, int units) override;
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
  uint32_t Milliseconds() override;
  bool ProcessExitCode(Handle process, uint32_t* code) override;
  void CloseProcessHandle(Handle handle) override;
  bool StartProcess(const wchar_t* application, wchar_t* command_line, Handle* process,
                    Handle* thread) override;
  wchar_t* SystemMessage(uint32_t code) override;
  void FreeSystemMessage(wchar_t* text) override;
  LocalTime Now() override;
  void DebugOutput(const wchar_t* text) override;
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
  void WriteStandardOutput(const char* text, size_t length) override;
  void FlushStandardOutput() override;

 private:
  // |name|'s address in the system DLL |library|, loaded on first use from
  // the system directory; null (last error set) when either is missing.
  struct FreeLibraryClose {
    void operator()(Handle library) const;
  };
  using Library = Owner<Handle, FreeLibraryClose>;
  void* SystemFunction(Library& library, const wchar_t* library_name, const char* name);

  // shell32 and ole32 serve only an installation; a run with nothing to do
  // never loads them. Released when the platform goes, shell32 first.
  Library ole32_;
  Library shell32_;
  // Standard output has been given a buffer of its own.
  bool standard_output_buffered_ = false;
};

// A self-relative security descriptor made from SDDL text
// (ConvertStringSecurityDescriptorToSecurityDescriptorW, SDDL_REVISION_1),
// owned and released with LocalFree. get() is null when the text does not
// convert; the last error then says why.
class SecurityDescriptor {
 public:
  explicit SecurityDescriptor(const wchar_t* sddl);

  void* get() const { return descriptor_.get(); }

 private:
  struct LocalFreeClose {
    void operator()(void* memory) const;
  };
  Owner<void*, LocalFreeClose> descriptor_;
};

}  // namespace platform
