/*
 * Holds a table of questions about how Windows answers file and process calls, and the code that
 * puts one such question to a platform. A row lists set-up steps, one call with its paths and the
 * error code expected. Ask builds the common starting files through the Stage, adds the row's own
 * steps, makes the one call through the Platform, and returns success or the last error. The Stage
 * and the Platform passed in must therefore act on the same files. Handles opened on the way stay
 * open until the answer has been taken, since some rows depend on a file still being open.
 */
#include "tests/platform/platform_answers.h"

namespace answers {
namespace {

// C:\ and |units| - 3 more characters: a path of exactly |units| units.
std::wstring PathOfUnits(size_t units) { return L"C:\\" + std::wstring(units - 3, L'p'); }

// Short names that keep the table rows readable. This one marks rows whose expected answer rests
// on documentation because Wine answers otherwise, or because the case is the fake's own; each
// such row adds its reason as the last field.
constexpr OnWindows kDocumentedOnly = OnWindows::kDocumentedOnly;
// For rows where the documentation promises a failure but names no code: the 5 in those rows is
// then one possible code, not a promised one.
constexpr OnWindows kAnyFailure = OnWindows::kAnyFailure;
// One reason shared by the rows on either side of a length limit, so it has to stay true for
// copying, deleting, making folders, changing directory and temporary names alike.
constexpr char kPathLimits[] =
    "Wine holds paths neither to MAX_PATH nor to the lower limits of CreateDirectoryW, "
    "SetCurrentDirectoryW and GetTempFileNameW, and a name of 256 units is longer than a "
    "Unix file name may be";
// Because the link is reported as made, a set-up step could not notice its absence, and the row's
// call would then meet a path with nothing there.
constexpr char kNoSymbolicLinks[] =
    "Wine 8's CreateSymbolicLinkW makes no link and reports success";

}  // namespace

// The files and folders present before each row's own steps. Rows also rely on what is absent:
// C:\none and drive E: must stay out of this list, or the rows expecting error 3 for a missing
// folder would change their answer. D:\data comes into being only through the file in it, and the
// row that probes D:\data\none.exe needs that folder to get 2 (no such file) rather than 3 (no
// such path).
std::vector<SetUp> World() {
  return {{Step::kAddDirectory, L"C:\\Temp"},
          {Step::kAddFile, L"D:\\autorun.inf"},
          {Step::kAddFile, L"D:\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini"},
          {Step::kAddFile, L"D:\\SetupZRT.exe"},
          {Step::kAddFile, L"D:\\data\\ZRTinstall.exe"}};
}

// Each row reads: name, set-up steps, call, first path, second path or an empty string, expected
// error with 0 for success, then optionally how far it holds on Windows and why. The codes are the
// Win32 ones: 2 file not found, 3 path not found, 5 access denied, 32 sharing violation, 111 name
// too long.
std::vector<Row> Rows() {
  // Three units for the drive and root plus 256 letters; with the terminator this fills MAX_PATH,
  // 260, exactly.
  const std::wstring file259 = PathOfUnits(259);
  // One unit more, so 261 with the terminator, the first length past the limit. The pair must stay
  // adjacent for the rows to pin down the boundary.
  const std::wstring file260 = PathOfUnits(260);
  return {
      {"a missing file", {}, Call::kRemoveFile, L"C:\\Temp\\none.txt", L"", 2},
      {"a missing folder on the path", {}, Call::kRemoveFile, L"C:\\Temp\\none\\none.txt", L"", 3},
      {"a missing source folder", {}, Call::kCopyOver, L"E:\\data\\a.exe", L"C:\\Temp\\a.exe", 3},
      {"a missing program folder", {}, Call::kStartProcess, L"C:\\none\\a.exe", L"", 3},
      {"deleting a read-only file",
       {{Step::kAddFile, L"C:\\Temp\\a.txt"}, {Step::kSetReadOnly, L"C:\\Temp\\a.txt"}},
       Call::kRemoveFile, L"C:\\Temp\\a.txt", L"", 5},
      {"copying onto a read-only file",
       {{Step::kAddFile, L"C:\\Temp\\a.txt"}, {Step::kSetReadOnly, L"C:\\Temp\\a.txt"}},
       Call::kCopyOver, L"D:\\autorun.inf", L"C:\\Temp\\a.txt", 5, kDocumentedOnly,
       "Wine keeps read-only as a Unix mode, and its CopyFileW writes through it as root"},
      {"copying from a file held open", {{Step::kHoldOpen, L"D:\\autorun.inf"}}, Call::kCopyOver,
       L"D:\\autorun.inf", L"C:\\Temp\\a.txt", 32},
      {"copying onto a file held open",
       {{Step::kAddFile, L"C:\\Temp\\a.txt"}, {Step::kHoldOpen, L"C:\\Temp\\a.txt"}},
       Call::kCopyOver, L"D:\\autorun.inf", L"C:\\Temp\\a.txt", 32},
      {"deleting a file held open",
       {{Step::kAddFile, L"C:\\Temp\\a.txt"}, {Step::kHoldOpen, L"C:\\Temp\\a.txt"}},
       Call::kRemoveFile, L"C:\\Temp\\a.txt", L"", 32},
      {"opening a file held open for writing", {{Step::kHoldOpen, L"D:\\autorun.inf"}},
       Call::kOpenLogFile, L"D:\\autorun.inf", L"", 32},
      // A start opens its program for reading and executing, sharing reading
      // and deletion; a program that another holds with no sharing (a virus
      // scanner scanning it) cannot be started, until it is let go.
      {"opening for a start a file held open", {{Step::kHoldOpen, L"D:\\SetupZRT.exe"}},
       Call::kProbeForStart, L"D:\\SetupZRT.exe", L"", 32},
      {"starting a file held open", {{Step::kHoldOpen, L"D:\\SetupZRT.exe"}}, Call::kShellStart,
       L"D:\\SetupZRT.exe", L"", 32, kDocumentedOnly,
       "Wine's ShellExecuteExW shows its error box for a held program and clears the last error"},
      {"opening for a start a file let go",
       {{Step::kHoldOpen, L"D:\\SetupZRT.exe"}, {Step::kReleaseHold, L"D:\\SetupZRT.exe"}},
       Call::kProbeForStart, L"D:\\SetupZRT.exe", L"", 0},
      {"opening for a start a missing file", {}, Call::kProbeForStart, L"D:\\data\\none.exe", L"",
       2},
      // What belongs to the file holds under each of its names.
      {"opening another name of a file held open",
       {{Step::kHoldOpen, L"D:\\autorun.inf"},
        {Step::kAddHardLink, L"C:\\Temp\\a.txt", L"D:\\autorun.inf"}},
       Call::kOpenLogFile, L"C:\\Temp\\a.txt", L"", 32},
      {"copying onto another name of a file held open",
       {{Step::kAddFile, L"C:\\Temp\\a.txt"},
        {Step::kHoldOpen, L"C:\\Temp\\a.txt"},
        {Step::kAddHardLink, L"C:\\Temp\\b.txt", L"C:\\Temp\\a.txt"}},
       Call::kCopyOver, L"D:\\autorun.inf", L"C:\\Temp\\b.txt", 32},
      {"deleting a file made read-only by its other name",
       {{Step::kAddFile, L"C:\\Temp\\a.txt"},
        {Step::kAddHardLink, L"C:\\Temp\\b.txt", L"C:\\Temp\\a.txt"},
        {Step::kSetReadOnly, L"C:\\Temp\\b.txt"}},
       Call::kRemoveFile, L"C:\\Temp\\a.txt", L"", 5},
      // The log file it opens is held so too, until it is closed.
      {"opening the log file it has open", {{Step::kOpenLog, L"C:\\Temp\\a.log"}},
       Call::kOpenLogFile, L"C:\\Temp\\a.log", L"", 32},
      {"deleting the log file it has open", {{Step::kOpenLog, L"C:\\Temp\\a.log"}},
       Call::kRemoveFile, L"C:\\Temp\\a.log", L"", 32},
      {"deleting the log file it has closed", {{Step::kOpenAndCloseLog, L"C:\\Temp\\a.log"}},
       Call::kRemoveFile, L"C:\\Temp\\a.log", L"", 0, kDocumentedOnly,
       "Wine turns the list, SYSTEM's alone, into a Unix mode without write permission, "
       "which it reads as read-only"},
      // A link has attributes of its own.
      {"deleting a read-only symbolic link",
       {{Step::kAddSymbolicLink, L"C:\\Temp\\a.lnk", L"D:\\autorun.inf"},
        {Step::kSetReadOnly, L"C:\\Temp\\a.lnk"}},
       Call::kRemoveFile, L"C:\\Temp\\a.lnk", L"", 5, kDocumentedOnly, kNoSymbolicLinks},
      {"deleting a symbolic link to a read-only file",
       {{Step::kSetReadOnly, L"D:\\autorun.inf"},
        {Step::kAddSymbolicLink, L"C:\\Temp\\a.lnk", L"D:\\autorun.inf"}},
       Call::kRemoveFile, L"C:\\Temp\\a.lnk", L"", 0, kDocumentedOnly, kNoSymbolicLinks},
      {"copying onto a folder", {}, Call::kCopyOver, L"D:\\autorun.inf", L"C:\\Temp", 5,
       kAnyFailure, "CopyFileW's page names no code for a folder in the destination's place"},
      {"deleting a folder as a file", {}, Call::kRemoveFile, L"C:\\Temp", L"", 5, kAnyFailure,
       "DeleteFileW's page names no code for a folder"},
      // MAX_PATH counts the terminator: 259 characters fit, 260 do not.
      {"copying to 259 units", {}, Call::kCopyOver, L"D:\\autorun.inf", file259, 0,
       kDocumentedOnly, kPathLimits},
      {"copying to 260 units", {}, Call::kCopyOver, L"D:\\autorun.inf", file260, 3,
       kDocumentedOnly, kPathLimits},
      {"copying from 260 units", {{Step::kAddFile, file260}}, Call::kCopyOver, file260,
       L"C:\\Temp\\a.txt", 3, kDocumentedOnly, kPathLimits},
      {"deleting at 259 units", {{Step::kAddFile, file259}}, Call::kRemoveFile, file259, L"", 0,
       kDocumentedOnly, kPathLimits},
      {"deleting at 260 units", {{Step::kAddFile, file260}}, Call::kRemoveFile, file260, L"", 3,
       kDocumentedOnly, kPathLimits},
      {"deleting at 260 units without the limit",
       {{Step::kNoPathLimit, L""}, {Step::kAddFile, file260}}, Call::kRemoveFile, file260, L"", 0,
       kDocumentedOnly, "the fake's own switch, for the launcher's bounds: no answer of Windows"},
      // CreateDirectoryW: MAX_PATH-12 units, the terminator included.
      {"a folder of 247 units", {}, Call::kMakeDirectory, PathOfUnits(247), L"", 0,
       kDocumentedOnly, kPathLimits},
      {"a folder of 248 units", {}, Call::kMakeDirectory, PathOfUnits(248), L"", 3,
       kDocumentedOnly, kPathLimits},
      // SetCurrentDirectoryW: MAX_PATH-2 characters, or MAX_PATH-1 with a
      // trailing backslash.
      {"current directory of 258 units", {{Step::kAddDirectory, PathOfUnits(258)}},
       Call::kChangeDirectory, PathOfUnits(258), L"", 0, kDocumentedOnly, kPathLimits},
      {"current directory of 259 units", {{Step::kAddDirectory, PathOfUnits(259)}},
       Call::kChangeDirectory, PathOfUnits(259), L"", 3, kDocumentedOnly, kPathLimits},
      {"current directory of 259 units with its backslash",
       {{Step::kAddDirectory, PathOfUnits(258)}}, Call::kChangeDirectory,
       PathOfUnits(258) + L"\\", L"", 0, kDocumentedOnly, kPathLimits},
      {"current directory of 260 units with its backslash",
       {{Step::kAddDirectory, PathOfUnits(259)}}, Call::kChangeDirectory,
       PathOfUnits(259) + L"\\", L"", 3, kDocumentedOnly, kPathLimits},
      // GetTempFileNameW: a directory of at most MAX_PATH-14 characters.
      {"temporary names in 246 units", {{Step::kAddDirectory, PathOfUnits(246)}},
       Call::kTempFileName, PathOfUnits(246), L"", 0, kDocumentedOnly, kPathLimits},
      {"temporary names in 247 units", {{Step::kAddDirectory, PathOfUnits(247)}},
       Call::kTempFileName, PathOfUnits(247), L"", 111, kDocumentedOnly, kPathLimits},
  };
}

// Puts one row to the system and returns what it answered; comparing that with the row's expected
// code is left to the caller. The function place turns a path as written in the table into the one
// really used, and is applied to every path, in set-up and call alike. If it lengthens paths, the
// rows about exact lengths no longer test the lengths they name.
Answer Ask(platform::Platform& system, Stage& stage, const Row& row,
           const std::function<std::wstring(const std::wstring&)>& place) {
  std::vector<platform::Handle> logs;  // open log files, closed at the end
  std::vector<SetUp> steps = World();
  // The row's steps come after the common ones because they hold, link or change files that the
  // common steps create. Order within a row matters too: a file must exist before it is made
  // read-only, and a hold must precede its release.
  steps.insert(steps.end(), row.set_up.begin(), row.set_up.end());
  for (const SetUp& s : steps) {
    // Also runs for the empty path of kNoPathLimit, where the result goes unused, so place must
    // accept an empty string.
    const std::wstring path = place(s.path);
    switch (s.step) {
      case Step::kAddFile: stage.AddFile(path); break;
      case Step::kAddDirectory: stage.AddDirectory(path); break;
      case Step::kSetReadOnly: stage.SetReadOnly(path); break;
      case Step::kHoldOpen: stage.HoldOpen(path); break;
      case Step::kReleaseHold: stage.ReleaseHold(path); break;
      // The first path is the new name and the second the file that already exists; symbolic links
      // follow the same order.
      case Step::kAddHardLink: stage.AddHardLink(path, place(s.other)); break;
      case Step::kAddSymbolicLink: stage.AddSymbolicLink(path, place(s.other)); break;
      case Step::kNoPathLimit: stage.NoPathLimit(); break;
      case Step::kOpenLog:
      case Step::kOpenAndCloseLog:
        // Both log steps open the file through the system under test, not the stage, because the
        // rows ask about the sharing and access list that this very open applies. A null handle is
        // neither kept nor closed.
        if (platform::Handle log = system.OpenLogFile(path.c_str(), false, kLogList)) {
          if (s.step == Step::kOpenLog) {
            // Kept open across the row's call: closed here, the row that deletes an open log would
            // no longer meet the sharing violation, 32, that it expects.
            logs.push_back(log);
          } else {
            system.CloseLogFileHandle(log);
          }
        }
        break;
    }
  }

  const std::wstring path = place(row.path);
  // Stays false unless the call below reports success, which is why the log case needs no branch
  // for a null handle.
  bool succeeded = false;
  platform::Handle process = nullptr;
  platform::Handle thread = nullptr;
  switch (row.call) {
    case Call::kRemoveFile: succeeded = system.RemoveFile(path.c_str()); break;
    case Call::kCopyOver:
      succeeded = system.CopyOver(path.c_str(), place(row.other).c_str());
      break;
    case Call::kStartProcess: {
      // Quoted so that a path with spaces remains one argument, and held in a string of its own so
      // the call receives a writable buffer, as CreateProcessW requires of its command line.
      std::wstring command_line = L"\"" + path + L"\"";
      succeeded = system.StartProcess(path.c_str(), &command_line[0], &process, &thread);
      break;
    }
    case Call::kProbeForStart: succeeded = system.ProbeForStart(path.c_str()); break;
    case Call::kShellStart:
      // Gives back only a process handle, so thread remains null and is skipped when closing.
      succeeded = system.ShellStart(nullptr, path.c_str(), nullptr, true, &process);
      break;
    case Call::kOpenLogFile:
      if (platform::Handle log = system.OpenLogFile(path.c_str(), false, kLogList)) {
        logs.push_back(log);
        succeeded = true;
      }
      break;
    case Call::kMakeDirectory: succeeded = system.MakeDirectory(path.c_str(), nullptr); break;
    case Call::kChangeDirectory: succeeded = system.ChangeDirectory(path.c_str()); break;
    case Call::kTempFileName: {
      // Roomier than the MAX_PATH characters that GetTempFileNameW asks for. Only the call's
      // success counts; the name itself is dropped.
      wchar_t name[300];
      // The call returns a number rather than a flag, and zero means failure.
      succeeded = system.TempFileName(path.c_str(), L"KES", name) != 0;
      break;
    }
  }
  // The last error is read before any handle is closed, since a closing call could overwrite it.
  // After a success it is not read at all, because Windows calls often leave an older code
  // standing; the answer then carries 0.
  const Answer answer{succeeded, succeeded ? 0 : system.LastError()};

  // Covers logs opened by set-up steps as well as one opened by the row's own call, so that no
  // hold carries over into the next row.
  for (platform::Handle log : logs) system.CloseLogFileHandle(log);
  // Null for calls that start nothing and for starts that gave back no handle.
  if (process) system.CloseProcessHandle(process);
  if (thread) system.CloseProcessHandle(thread);
  return answer;
}

}  // namespace answers
