/*
 * Plays the window, COM, process and message-text calls without starting anything real. Each call
 * is recorded first, then scripted failures and the fake's own state decide the answer. A start
 * hands out a labelled handle, a wait on that handle marks the process as ended, and only then
 * does ProcessExitCode give the installer's code; closing the handle brings |open_handles| back
 * down.
 */
#include "platform/fake_platform.h"

#include <cwchar>
#include <string>

#include "platform/error_codes.h"
#include "platform/fake_platform_internal.h"

namespace platform {

void FakePlatform::LoadText(Handle, unsigned id, wchar_t* buffer, int units) {
  Record("LoadText " + std::to_string(id));
  const std::wstring text = id == 103 ? L"Launchet" : id == 132 ? L"LAUNCHET" : L"";
  // Pads the rest of |buffer| with NULs, so it must really hold |units| characters. Ids other than
  // the two above give an empty text.
  std::wcsncpy(buffer, text.c_str(), static_cast<size_t>(units));
}

void FakePlatform::RegisterMainWindowClass(Handle, const wchar_t* class_name) {
  Record("RegisterMainWindowClass");
  if (!Failing("RegisterMainWindowClass")) registered_class = class_name;
}

int FakePlatform::RunMessageLoop(Handle) {
  Record("RunMessageLoop");
  return 0;  // the quit message posted when the window was destroyed
}

Handle FakePlatform::CreateMainWindow(Handle, const wchar_t* class_name, const wchar_t*) {
  Record("CreateMainWindow");
  if (Failing("CreateMainWindow")) return nullptr;
  // The class must have been registered under exactly this name, case included; a registration
  // scripted to fail leaves the name unset.
  if (registered_class.empty() || registered_class != class_name) {
    last_error_ = kCannotFindWindowClass;
    return nullptr;
  }
  return NewHandle("window");
}

void FakePlatform::DestroyMainWindow(Handle window) {
  Record("DestroyMainWindow " + LabelOf(window));
}

long FakePlatform::ComInitialize() {
  Record("ComInitialize");
  ++com_depth;
  return 0;
}

void FakePlatform::ComUninitialize() {
  Record("ComUninitialize");
  --com_depth;
}

bool FakePlatform::SystemVersion(WindowsVersion* out) {
  Record("SystemVersion");
  *out = version;
  return true;
}

bool FakePlatform::WindowStationVisible() {
  Record("WindowStationVisible");
  return window_station_visible;
}

bool FakePlatform::ShellStart(const wchar_t* verb, const wchar_t* file,
                              const wchar_t* directory, bool error_box, Handle* process) {
  Record("ShellStart");
  // Noted before the checks, so failed starts are listed too. |had_verb| and |had_directory| tell
  // a null argument from an empty string.
  shell_executes.push_back({verb != nullptr, verb ? verb : L"", file,
                            directory ? directory : L"", directory != nullptr, error_box});
  *process = nullptr;
  // The error box, unless it is not allowed (SEE_MASK_FLAG_NO_UI), shows on
  // a failure and stays until someone closes it.
  auto failed = [&](uint32_t error) {
    last_error_ = error;
    if (error_box && !window_station_visible) invisible_box = true;
    return false;
  };
  // Failing has already set the code; it passes through |failed| so that the error box is handled
  // as for the other failures.
  if (Failing("ShellStart")) return failed(last_error_);
  if (!FileExists(file)) return failed(kFileNotFound);
  if (HeldOpen(Lower(Resolve(file)))) return failed(kSharingViolation);
  // Runs only once the file has passed the checks, and before the handle exists. It also runs when
  // the start gives no process.
  if (on_shell_execute) on_shell_execute(*this);
  // Looked up directly, since Failing would set the last error although this start succeeds; the
  // scripted code itself is ignored.
  if (failures_.count("ShellStartNoProcess") != 0) return true;
  *process = NewHandle("process");
  ++open_handles;
  return true;
}

bool FakePlatform::ProbeForStart(const wchar_t* path) {
  Record("ProbeForStart");
  // Time passes even when the probe then fails.
  ticks += probe_ms;
  // The first check that applies sets the last error and stops the rest, so a scripted failure
  // hides a missing file.
  if (FailingOn("ProbeForStart", path) || TooLong(path, kMaxFileUnits) || Missing(path)) {
    return false;
  }
  if (HeldOpen(Lower(Resolve(path)))) {
    last_error_ = kSharingViolation;
    return false;
  }
  return true;
}

WaitResult FakePlatform::WaitAnswering(Handle object, uint32_t milliseconds) {
  Record(object != nullptr ? "WaitAnswering " + LabelOf(object) : "WaitAnswering");
  // What was sent before the call, or during it (before_call), is answered.
  answered_messages += sent_messages;
  sent_messages = 0;
  // Tested after the messages were counted, so a failed wait has still answered them.
  if (Failing("WaitAnswering")) return WaitResult::kFailed;
  if (object != nullptr) {
    // Waiting is what ends the process: it takes no ticks, whatever |milliseconds| says. Before
    // this, ProcessExitCode answers kStillActive.
    ended_processes_.insert(object);
    return WaitResult::kEnded;
  }
  // With nothing to wait for, the whole time passes: from 100 ticks, a wait of 50 leaves 150.
  ticks += milliseconds;
  return WaitResult::kTimedOut;
}

bool FakePlatform::ProcessExitCode(Handle process, uint32_t* code) {
  Record("ProcessExitCode " + LabelOf(process));
  if (Failing("ProcessExitCode")) return false;
  // A process still running answers at once, with a code that a real exit
  // code can also be (api/processthreadsapi/nf-processthreadsapi-getexitcodeprocess).
  *code = ended_processes_.count(process) != 0 ? installer_exit_code : kStillActive;
  return true;
}

void FakePlatform::CloseProcessHandle(Handle handle) {
  Record("CloseProcessHandle " + LabelOf(handle));
  // A second close of the same handle erases nothing and so is not counted twice. The label is
  // read above, before the erase, or the record would say "unknown".
  if (handles_.erase(handle) != 0) --open_handles;
}

bool FakePlatform::StartProcess(const wchar_t* application, wchar_t* command_line,
                                Handle* process, Handle* thread) {
  Record("StartProcess");
  // Copies the directory as it is now, so a later change does not alter the record; failed starts
  // are listed too.
  started.push_back({application, command_line, current_directory});
  if (Failing("StartProcess") || Missing(application)) return false;
  *process = NewHandle("process");
  *thread = NewHandle("thread");
  // The process and the thread each need their own CloseProcessHandle before the count is back
  // where it was.
  open_handles += 2;
  return true;
}

wchar_t* FakePlatform::SystemMessage(uint32_t code) {
  Record("SystemMessage");
  static const std::map<uint32_t, std::wstring> kTexts = {
      {0, L"The operation completed successfully.\r\n"},
      {kFileNotFound, L"The system cannot find the file specified.\r\n"},
      {kPathNotFound, L"The system cannot find the path specified.\r\n"},
      {kAccessDenied, L"Access is denied.\r\n"},
      {kInvalidHandle, L"The handle is invalid.\r\n"},
      {kSharingViolation,
       L"The process cannot access the file because it is being used by another process.\r\n"},
      {kCancelled, L"The operation was canceled by the user.\r\n"},
  };
  auto it = kTexts.find(code);
  if (it == kTexts.end()) return nullptr;
  // One more unit for the terminator. The caller owns the text and gives it back through
  // FreeSystemMessage, whose delete[] matches this new[] and also accepts the null returned for an
  // unknown code.
  wchar_t* text = new wchar_t[it->second.size() + 1];
  std::wmemcpy(text, it->second.c_str(), it->second.size() + 1);
  return text;
}

void FakePlatform::FreeSystemMessage(wchar_t* text) {
  Record("FreeSystemMessage");
  delete[] text;
}

}  // namespace platform
