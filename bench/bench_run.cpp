// Starts programs one after another inside Windows and times each run from
// CreateProcessW to the end of the process, with QueryPerformanceCounter.
//
// bench_run.exe RESULT ROUNDS DIRECTORY LABEL=[stdout-nul:]PROGRAM...
// bench_run.exe --hold
//
// Each round runs every program once, in an order that rotates from round to
// round, so that drift (other load on the machine) falls on all alike. A
// first round is run and thrown away (cold caches). Every program runs with
// DIRECTORY as its current directory, without arguments and without standard
// handles; with "stdout-nul:" its standard output is the NUL device, a
// character device as a console is, where the runtime buffers nothing. RESULT gets one CSV line per run: label, round, milliseconds, exit
// code.
// Exit code: 0 done, 2 bad arguments or a program that did not start.
//
// --hold makes a hidden window and waits for messages until it is ended. It
// keeps Wine's desktop process (explorer.exe) running, which otherwise ends
// when no program has a window, so that no measured run pays for its start.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

struct Program {
  wchar_t label[64];
  wchar_t path[MAX_PATH];
  bool output_to_nul;
};

constexpr wchar_t kNulPrefix[] = L"stdout-nul:";

constexpr int kMaxPrograms = 16;

// Runs |program| once; false if it could not be started.
bool RunOnce(const Program& program, const wchar_t* directory, double* milliseconds,
             DWORD* exit_code) {
  wchar_t command[MAX_PATH + 2];
  _snwprintf(command, MAX_PATH + 2, L"\"%ls\"", program.path);
  command[MAX_PATH + 1] = L'\0';
  // No standard handles, as when the program is started from the desktop,
  // or standard output the NUL device.
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  HANDLE nul = INVALID_HANDLE_VALUE;
  if (program.output_to_nul) {
    nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                      OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return false;
    startup.hStdOutput = nul;
  }
  PROCESS_INFORMATION process = {};
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const BOOL started = CreateProcessW(program.path, command, nullptr, nullptr,
                                      program.output_to_nul, 0, nullptr, directory, &startup,
                                      &process);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  GetExitCodeProcess(process.hProcess, exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  *milliseconds = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                  static_cast<double>(frequency.QuadPart);
  return true;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  if (count == 2 && std::wcscmp(arguments[1], L"--hold") == 0) {
    if (CreateWindowExW(0, L"STATIC", L"bench hold", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10,
                        nullptr, nullptr, nullptr, nullptr) == nullptr) {
      return 2;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
  }
  if (count < 5) return 2;
  const wchar_t* result_path = arguments[1];
  const int rounds = _wtoi(arguments[2]);
  const wchar_t* directory = arguments[3];
  static Program programs[kMaxPrograms];
  int n = 0;
  for (int i = 4; i < count && n < kMaxPrograms; ++i, ++n) {
    const wchar_t* equals = std::wcschr(arguments[i], L'=');
    if (equals == nullptr) return 2;
    size_t label_units = static_cast<size_t>(equals - arguments[i]);
    const wchar_t* path = equals + 1;
    const size_t prefix_units = sizeof(kNulPrefix) / sizeof(wchar_t) - 1;
    programs[n].output_to_nul = std::wcsncmp(path, kNulPrefix, prefix_units) == 0;
    if (programs[n].output_to_nul) path += prefix_units;
    if (label_units >= 64 || std::wcslen(path) >= MAX_PATH) return 2;
    std::wmemcpy(programs[n].label, arguments[i], label_units);
    programs[n].label[label_units] = L'\0';
    std::wcscpy(programs[n].path, path);
  }

  FILE* out = _wfopen(result_path, L"w");
  if (out == nullptr) return 2;
  std::fprintf(out, "label,round,ms,exit_code\n");
  for (int round = -1; round < rounds; ++round) {
    for (int k = 0; k < n; ++k) {
      const Program& program = programs[(k + (round < 0 ? 0 : round)) % n];
      double milliseconds = 0;
      DWORD exit_code = 0;
      if (!RunOnce(program, directory, &milliseconds, &exit_code)) {
        std::fprintf(out, "%ls,%d,failed,%lu\n", program.label, round,
                     static_cast<unsigned long>(GetLastError()));
        std::fclose(out);
        return 2;
      }
      if (round >= 0) {
        std::fprintf(out, "%ls,%d,%.3f,%lu\n", program.label, round, milliseconds,
                     static_cast<unsigned long>(exit_code));
      }
    }
  }
  std::fclose(out);
  return 0;
}
