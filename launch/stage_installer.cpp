#include <algorithm>
#include <cwchar>

#include "common/bounded_text.h"
#include "common/private_access.h"
#include "launch/constants.h"
#include "launch/handles.h"
#include "launch/launch.h"
#include "log/log.h"
#include "platform/error_codes.h"

namespace {

// Copies |source| (relative to the medium) to |folder| + "\" + |name|. False
// stops the phase: the destination path does not fit, or a partial copy stays.
bool CopyIntoStaging(platform::Platform& system, const wchar_t* folder, const wchar_t* name,
                     const wchar_t* source) {
  wchar_t destination[kPathUnits] = {};
  if (!AppendBounded(destination, kPathUnits, folder) ||
      !AppendBounded(destination, kPathUnits, L"\\") ||
      !AppendBounded(destination, kPathUnits, name)) {
    LogPathTooLong(system, L"CopyFile()", kPathUnits);
    return false;
  }
  if (system.CopyOver(source, destination)) {
    // A copy takes its source's attributes, and a CD's files are read-only:
    // the staged copies are the launcher's own and must stay removable and
    // writable, as a copy from a hard disk is.
    system.ClearReadOnly(destination);
    WriteLog(system, L"InitInstance: create file = \"%s\".\n", destination);
    return true;
  }
  const uint32_t error = system.LastError();
  // A copy cut short (a full disk) can leave part of the file behind, and a
  // truncated installer must never be started; without the file the shell's
  // start fails instead. It goes before anything is logged: on a full disk
  // the log needs the room.
  system.ClearReadOnly(destination);
  const bool removed = system.RemoveFile(destination);
  const uint32_t remove_error = removed ? 0 : system.LastError();
  WriteLog(system, L"InitInstance: CopyFile() has failed, error=%d.\n", static_cast<int>(error));
  WriteLog(system, L"InitInstance: file not copied = \"%s\".\n", destination);
  // Deletion fails harmlessly where nothing was ever made: no such file, no
  // such folder (the Data folder could not be made), or a path longer than
  // Windows takes, for which it answers 3 or 206.
  const bool nothing_left = removed || remove_error == kFileNotFound ||
                            remove_error == kPathNotFound ||
                            remove_error == kNameTooLong;
  if (!nothing_left) {
    WriteLog(system, L"InitInstance: DeleteFile() has failed, error=%d.\n",
             static_cast<int>(remove_error));
    return false;
  }
  // A missing file is no reason to stop: the medium may lack one that the
  // installer does not need.
  return true;
}

// 0 when a start could open the staged |installer| now, else why not.
uint32_t StartOpenError(platform::Platform& system, const wchar_t* installer) {
  return system.ProbeForStart(installer) ? 0 : system.LastError();
}

// Held by another program: a sharing or a lock violation.
bool IsHeld(uint32_t error) {
  return error == kSharingViolation || error == kLockViolation;
}

// A virus scanner opens a new program as soon as it is written, often with
// no sharing, and a start meanwhile fails with 32. While the staged
// |installer| is held so, this waits for at most kHeldInstallerWaitMs,
// answering sent messages, and then lets the start take its course; any
// other answer goes straight to the start.
void WaitWhileInstallerHeld(platform::Platform& system, const wchar_t* installer) {
  const uint32_t error = StartOpenError(system, installer);
  if (!IsHeld(error)) return;
  WriteLog(system,
           L"InitInstance: another program holds ZRTinstall.exe, error=%d; waiting up to %u s.\n",
           static_cast<int>(error), kHeldInstallerWaitMs / 1000);
  const uint32_t start = system.Milliseconds();
  for (uint32_t waited = 0; waited < kHeldInstallerWaitMs;
       waited = system.Milliseconds() - start) {
    system.WaitAnswering(nullptr, std::min(kHeldInstallerPollMs, kHeldInstallerWaitMs - waited));
    if (!IsHeld(StartOpenError(system, installer))) {
      WriteLog(system, L"InitInstance: ZRTinstall.exe is no longer held, after %u ms.\n",
               system.Milliseconds() - start);
      return;
    }
  }
  WriteLog(system,
           L"InitInstance: ZRTinstall.exe is still held after %u ms; starting it all the same.\n",
           system.Milliseconds() - start);
}

// Makes the staging folder: a fresh name in the temporary directory
// (GetTempFileNameW), at which a folder with the private list is made and
// held by one call. |staging| gets its path, and |held| holds it until the
// phase ends. False stops the phase; the reason is logged.
bool MakeStagingFolder(platform::Platform& system, wchar_t (&staging)[kPathUnits],
                       HeldFolder& held) {
  wchar_t temp_directory[kPathUnits] = {};
  if (uint32_t length = system.TempPath(kPathUnits, temp_directory);
      length == 0 || length > kPathUnits) {
    // A directory that does not fit sets no error of its own: the buffer's
    // shortness is the code.
    const uint32_t error = length == 0 ? system.LastError() : kInsufficientBuffer;
    WriteLog(system, L"InitInstance: GetTempPath() has failed, error=%d.\n",
             static_cast<int>(error));
    return false;
  }

  // The staging folder takes the unique name of a temporary file, which this
  // run then replaces with a folder of its own.
  if (system.TempFileName(temp_directory, kTempFilePrefix, staging) == 0) {
    WriteLog(system, L"InitInstance: GetTempFileName() has failed, error=%d.\n",
             static_cast<int>(system.LastError()));
    return false;
  }
  WriteLog(system, L"InitInstance: GetTempFileName() = \"%s\".\n", staging);
  system.Unlink(staging);
  // An elevated installer must only ever run from a folder this run made,
  // which no other user can write to. Every later step finds the folder by
  // its name: made and held open by one call, and held until the installer
  // has ended, it can be neither renamed nor removed at any moment, so no
  // one can put a folder of theirs at that name. A folder put there first
  // makes the creation fail (183).
  wchar_t security[kPrivateAccessUnits] = {};
  if (PrivateAccessList(system, kStagingSecurityStart, security)) {
    held.Reset(system.CreateHeldFolder(staging, security));
  }
  if (held.empty()) {
    WriteLog(system, L"InitInstance: CreateDirectory() has failed, error=%d.\n",
             static_cast<int>(system.LastError()));
    return false;
  }
  // A second line of defence: the folder's owner and access list, read
  // through the hold, are those of a folder this run made.
  platform::FolderFacts facts;
  if (!system.HeldFolderFacts(held.get(), staging, &facts)) {
    WriteLog(system, L"InitInstance: GetSecurityInfo() has failed, error=%d.\n",
             static_cast<int>(system.LastError()));
    return false;
  }
  // A volume that keeps no owners or access lists (FAT, exFAT) has no
  // private folder to tell apart, whatever it answers for them; the hold
  // alone keeps the folder in place there.
  if ((!facts.owned || !facts.private_list) && !facts.no_access_lists) {
    // Another's folder at the name: for this run, as if it had been there
    // before the creation.
    WriteLog(system, L"InitInstance: CreateDirectory() has failed, error=%d.\n",
             static_cast<int>(kAlreadyExists));
    return false;
  }
  WriteLog(system, L"InitInstance: create temp folder = \"%s\".\n", staging);
  return true;
}

// Copies the medium's files into |staging|, the installer into a Data
// folder made there. False stops the phase; the reason is logged.
bool CopyMedium(platform::Platform& system, const wchar_t* staging) {
  for (const wchar_t* name : kMediumTopFiles) {
    if (!CopyIntoStaging(system, staging, name, name)) return false;
  }

  wchar_t data_folder[kPathUnits] = {};
  if (!AppendBounded(data_folder, kPathUnits, staging) ||
      !AppendBounded(data_folder, kPathUnits, L"\\data")) {
    LogPathTooLong(system, L"CreateDirectory()", kPathUnits);
    return false;
  }
  // It inherits the staging folder's access list. One that is already there
  // in a folder this run has just made was put there by someone else, with
  // what they chose inside: the folder is not the run's own.
  if (!system.MakeDirectory(data_folder, nullptr)) {
    const uint32_t error = system.LastError();
    WriteLog(system, L"InitInstance: CreateDirectory() has failed, error=%d.\n",
             static_cast<int>(error));
    // Otherwise the installer's copy fails and names the file.
    if (error == kAlreadyExists) return false;
  } else {
    WriteLog(system, L"InitInstance: create Data folder = \"%s\".\n", data_folder);
  }
  return CopyIntoStaging(system, data_folder, kInstallerName, kInstallerSource);
}

// Starts the installer staged in |staging| from there and waits for it.
// False stops the sequence: the installer could not be started.
bool RunInstaller(platform::Platform& system, ComApartment& com, const wchar_t* staging) {
  // The shell gets the staged installer by its full path: a relative name
  // would be searched for beside the launcher, on the medium, first.
  wchar_t installer[kPathUnits] = {};
  if (!AppendBounded(installer, kPathUnits, staging) ||
      !AppendBounded(installer, kPathUnits, L"\\") ||
      !AppendBounded(installer, kPathUnits, kStartedInstaller)) {
    LogPathTooLong(system, L"ShellExecuteEx()", kPathUnits);
    return false;
  }

  system.ChangeDirectory(staging);
  WriteLog(system, L"InitInstance: Installing ZRTinstall.exe\n");

  com.Open();

  platform::WindowsVersion version;
  system.SystemVersion(&version);
  WriteLog(system, L"InitInstance: Windows BuildNumber=%d\n", static_cast<int>(version.build));
  WriteLog(system, L"InitInstance: Windows MajorVersion=%d\n", static_cast<int>(version.major));
  WriteLog(system, L"InitInstance: Windows MinorVersion=%d\n", static_cast<int>(version.minor));
  WriteLog(system, L"InitInstance: Windows PlatformId=%d\n",
           static_cast<int>(version.platform_id));
  // Elevation exists from Vista (6.0) on; XP knows only the default verb.
  const wchar_t* verb = version.major >= 6 ? L"runas" : nullptr;

  wchar_t current[kPathUnits] = {};
  const wchar_t* directory = nullptr;
  if (uint32_t length = system.CurrentDirectory(kPathUnits, current);
      length >= 1 && length <= kPathUnits) {
    WriteLog(system, L"InitInstance: GetCurrentDirectory() returned folder=%s\n", current);
    directory = current;
  } else {
    WriteLog(system, L"InitInstance: GetCurrentDirectory() has failed, error=%d\n",
             static_cast<int>(system.LastError()));
  }

  // Where no one can see the shell's error box (a service's session, a
  // deployment's run as SYSTEM), no one can close it either, and the start
  // would not return; there its reason goes to the log alone.
  const bool error_box = system.WindowStationVisible();
  WaitWhileInstallerHeld(system, installer);
  ProcessHandle process(system);
  const bool started =
      system.ShellStart(verb, installer, directory, error_box, process.Receive());
  if (!started || process.get() == nullptr) {
    // A start without a process handle (a DDE conversation served it) sets
    // no error of its own: the missing handle is the code.
    SystemMessageText reason(system, started ? kInvalidHandle : system.LastError());
    WriteLog(system, L"InitInstance: ShellExecuteEx error=%s\n", reason.text());
    reason.Release();
    com.Close();
    WriteLog(system, L"InitInstance: ZRTinstall.exe ends unexpectedly\n");
    CloseLog(system);
    return false;
  }

  // Every ending counts as success; the exit code is only logged. After a
  // failed wait the installer may still run, and its exit code would read as
  // 259 (STILL_ACTIVE), which a real exit code can also be: it is not asked.
  // Meanwhile the messages others send are answered: an installer's
  // broadcast waits for every window's answer.
  const bool waited =
      system.WaitAnswering(process.get(), platform::kWaitForever) == platform::WaitResult::kEnded;
  const uint32_t wait_error = waited ? 0 : system.LastError();
  uint32_t exit_code = 0;
  const bool have_exit_code = waited && system.ProcessExitCode(process.get(), &exit_code);
  const uint32_t exit_code_error = have_exit_code ? 0 : system.LastError();
  process.Close();
  WriteLog(system, L"InitInstance: ZRTinstall.exe returned successfully\n");
  if (!waited) {
    WriteLog(system, L"InitInstance: MsgWaitForMultipleObjects() has failed, error=%d.\n",
             static_cast<int>(wait_error));
  } else if (have_exit_code) {
    WriteLog(system, L"InitInstance: ZRTinstall.exe exit code = %u\n", exit_code);
  } else {
    WriteLog(system, L"InitInstance: GetExitCodeProcess() has failed, error=%d.\n",
             static_cast<int>(exit_code_error));
  }
  return true;
}

}  // namespace

bool StageAndRunInstaller(platform::Platform& system, ComApartment& com) {
  wchar_t staging[kPathUnits] = {};
  HeldFolder held(system);
  return MakeStagingFolder(system, staging, held) && CopyMedium(system, staging) &&
         RunInstaller(system, com, staging);
}
