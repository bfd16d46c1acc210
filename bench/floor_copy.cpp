// The floor of the launcher's staging: the same temporary folder, made the
// same way, and the same four CopyFileW calls on the same files, and nothing
// else. Started, like the launcher, with the medium as current directory.
//
// The copies are timed the way the launcher's log times them (GetLocalTime,
// from the folder's creation to the change into it) and with
// QueryPerformanceCounter. The result goes to bench_floor_copy.txt in the
// temporary directory, as "key=value" lines: staging, copied (how many of
// the four copies succeeded), local_ms, qpc_ms.
// Exit code: 0 written, 1 no temporary directory or result file.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// Every path buffer, in UTF-16 units (as in the launcher).
constexpr unsigned kPathUnits = 4096;

struct Copy {
  const wchar_t* source;       // relative to the medium
  const wchar_t* destination;  // appended to the staging folder
};

// The launcher's set, in its order; the data folder comes before the last.
constexpr Copy kCopies[] = {
    {L"autorun.inf", L"\\autorun.inf"},
    {L"{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini",
     L"\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini"},
    {L"SetupZRT.exe", L"\\SetupZRT.exe"},
    {L"data\\ZRTinstall.exe", L"\\data\\ZRTinstall.exe"},
};

// Milliseconds since midnight, as the log's timestamps count them.
long LocalMilliseconds() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return ((now.wHour * 60L + now.wMinute) * 60L + now.wSecond) * 1000L + now.wMilliseconds;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  static wchar_t temp[kPathUnits];
  static wchar_t staging[kPathUnits];
  static wchar_t destination[kPathUnits];
  static wchar_t result_path[kPathUnits];
  DWORD length = GetTempPathW(kPathUnits, temp);
  if (length == 0 || length > kPathUnits - 128) return 1;  // room for the names
  GetTempFileNameW(temp, L"KESTRANE", 0, staging);
  _wunlink(staging);
  CreateDirectoryW(staging, nullptr);

  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  const long local_start = LocalMilliseconds();
  QueryPerformanceCounter(&start);
  int copied = 0;
  for (const Copy& copy : kCopies) {
    std::wcscpy(destination, staging);
    if (copy.source[0] == L'd') {
      std::wcscat(destination, L"\\data");
      CreateDirectoryW(destination, nullptr);
      std::wcscpy(destination, staging);
    }
    std::wcscat(destination, copy.destination);
    if (CopyFileW(copy.source, destination, FALSE)) ++copied;
  }
  SetCurrentDirectoryW(staging);
  QueryPerformanceCounter(&end);
  long local_ms = LocalMilliseconds() - local_start;
  if (local_ms < 0) local_ms += 24L * 3600 * 1000;  // past midnight
  const double qpc_ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
                        static_cast<double>(frequency.QuadPart);

  std::wcscpy(result_path, temp);
  std::wcscat(result_path, L"bench_floor_copy.txt");
  FILE* out = _wfopen(result_path, L"w");
  if (out == nullptr) return 1;
  std::fprintf(out, "staging=%ls\ncopied=%d\nlocal_ms=%ld\nqpc_ms=%.3f\n", staging, copied,
               local_ms, qpc_ms);
  std::fclose(out);
  return 0;
}
