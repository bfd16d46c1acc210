#include <cwchar>
#include <memory>
#include <new>

#include "common/bounded_text.h"
#include "launch/constants.h"
#include "launch/handles.h"
#include "launch/launch.h"
#include "launch/registry.h"
#include "log/log.h"

namespace {

// The failure ending of the phase: the apartment and the log are closed
// before the sequence stops.
bool EndUnexpectedly(platform::Platform& system, ComApartment& com) {
  com.Close();
  WriteLog(system, L"InitInstance: ZrtNotifier.exe ends unexpectedly\n");
  CloseLog(system);
  return false;
}

}  // namespace

bool StartNotifier(platform::Platform& system, ComApartment& com) {
  RegistryText setup_directory;  // empty when it cannot be read
  {
    ProductKey key(system);
    key.Open();
    if (long status = key.Read(kSetupDirectoryValue, setup_directory); status == 0) {
      WriteLog(system, L"InitInstance: registry value SetupDirectory = %s\n",
               setup_directory.text);
    } else {
      WriteLog(system, L"InitInstance: registry value SetupDirectory not found, error = %d\n",
               static_cast<int>(status));
    }
  }

  // Without a recorded directory the path would be "\ZrtNotifier.exe" at the
  // root of the current drive, where anyone may have put such a program.
  std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[kPathUnits]);
  if (setup_directory.text[0] == L'\0' || path == nullptr) return EndUnexpectedly(system, com);
  path[0] = L'\0';

  WriteLog(system, L"InitInstance: path length=%d\n",
           static_cast<int>(std::wcslen(setup_directory.text)));
  if (!AppendBounded(path.get(), kPathUnits, setup_directory.text)) {
    LogPathTooLong(system, L"CreateProcess", kPathUnits);
    return EndUnexpectedly(system, com);
  }
  WriteLog(system, L"InitInstance: path: %s\n", path.get());
  const size_t suffix_units = sizeof(kNotifierSuffix) / sizeof(kNotifierSuffix[0]) - 1;
  WriteLog(system, L"InitInstance: process name length=%d\n", static_cast<int>(suffix_units));
  if (!AppendBounded(path.get(), kPathUnits, kNotifierSuffix)) {
    LogPathTooLong(system, L"CreateProcess", kPathUnits);
    return EndUnexpectedly(system, com);
  }
  WriteLog(system, L"InitInstance: path/process: %s\n", path.get());

  // Quoted, so that a directory with blanks is not cut at the first one; two
  // units longer than the path, so it always fits.
  wchar_t command_line[kPathUnits + 2] = L"\"";
  AppendBounded(command_line, kPathUnits + 2, path.get());
  AppendBounded(command_line, kPathUnits + 2, L"\"");

  ProcessHandle process(system);
  ProcessHandle thread(system);
  if (!system.StartProcess(path.get(), command_line, process.Receive(), thread.Receive())) {
    WriteLog(system, L"InitInstance: CreateProcess failed, error=%d\n",
             static_cast<int>(system.LastError()));
    return EndUnexpectedly(system, com);
  }
  WriteLog(system, L"InitInstance: application ZrtNotifier.exe has been launched\n");
  path.reset();
  process.Close();
  thread.Close();
  com.Close();
  return true;
}
