// The fake's answers are what Microsoft documents for each call: the host
// tests of the launcher's failure paths mean only as much as these.
#include <functional>
#include <string>
#include <vector>

#include "tests/host/test_support.h"

namespace {

using platform::FakePlatform;

// A protected list, as the log file is made with.
constexpr wchar_t kLogList[] = L"D:P(A;;FA;;;SY)";

// C:\ and |units| - 3 more characters: a path of exactly |units| units.
std::wstring PathOfUnits(size_t units) { return L"C:\\" + std::wstring(units - 3, L'p'); }

TEST(FakePlatform, AnswersAsWindowsDocuments) {
  const std::wstring file259 = PathOfUnits(259);
  const std::wstring file260 = PathOfUnits(260);
  const struct {
    const char* name;
    std::function<void(FakePlatform&)> set_up;
    std::function<bool(FakePlatform&)> call;
    uint32_t error;  // 0: the call succeeds
  } cases[] = {
      {"a missing file", nullptr,
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\none.txt"); }, 2},
      {"a missing folder on the path", nullptr,
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\none\\none.txt"); }, 3},
      {"a missing source folder", nullptr,
       [](FakePlatform& f) { return f.CopyOver(L"E:\\data\\a.exe", L"C:\\Temp\\a.exe"); }, 3},
      {"a missing program folder", nullptr,
       [](FakePlatform& f) {
         void* process = nullptr;
         void* thread = nullptr;
         wchar_t command_line[] = L"\"C:\\none\\a.exe\"";
         return f.StartProcess(L"C:\\none\\a.exe", command_line, &process, &thread);
       },
       3},
      {"deleting a read-only file",
       [](FakePlatform& f) {
         f.AddFile(L"C:\\Temp\\a.txt");
         f.SetReadOnly(L"C:\\Temp\\a.txt");
       },
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\a.txt"); }, 5},
      {"copying onto a read-only file",
       [](FakePlatform& f) {
         f.AddFile(L"C:\\Temp\\a.txt");
         f.SetReadOnly(L"C:\\Temp\\a.txt");
       },
       [](FakePlatform& f) { return f.CopyOver(L"D:\\autorun.inf", L"C:\\Temp\\a.txt"); }, 5},
      {"copying from a file held open",
       [](FakePlatform& f) { f.HoldOpen(L"D:\\autorun.inf"); },
       [](FakePlatform& f) { return f.CopyOver(L"D:\\autorun.inf", L"C:\\Temp\\a.txt"); }, 32},
      {"copying onto a file held open",
       [](FakePlatform& f) {
         f.AddFile(L"C:\\Temp\\a.txt");
         f.HoldOpen(L"C:\\Temp\\a.txt");
       },
       [](FakePlatform& f) { return f.CopyOver(L"D:\\autorun.inf", L"C:\\Temp\\a.txt"); }, 32},
      {"deleting a file held open",
       [](FakePlatform& f) {
         f.AddFile(L"C:\\Temp\\a.txt");
         f.HoldOpen(L"C:\\Temp\\a.txt");
       },
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\a.txt"); }, 32},
      {"opening a file held open for writing",
       [](FakePlatform& f) { f.HoldOpen(L"D:\\autorun.inf"); },
       [](FakePlatform& f) {
         return f.OpenLogFile(L"D:\\autorun.inf", false, kLogList) != nullptr;
       },
       32},
      // A start opens its program for reading and executing, sharing reading
      // and deletion; a program that another holds with no sharing (a virus
      // scanner scanning it) cannot be started, until it is let go.
      {"opening for a start a file held open",
       [](FakePlatform& f) { f.HoldOpen(L"D:\\SetupZRT.exe"); },
       [](FakePlatform& f) { return f.ProbeForStart(L"D:\\SetupZRT.exe"); }, 32},
      {"starting a file held open",
       [](FakePlatform& f) { f.HoldOpen(L"D:\\SetupZRT.exe"); },
       [](FakePlatform& f) {
         void* process = nullptr;
         return f.ShellStart(nullptr, L"D:\\SetupZRT.exe", nullptr, true, &process);
       },
       32},
      {"opening for a start a file let go",
       [](FakePlatform& f) {
         f.HoldOpen(L"D:\\SetupZRT.exe");
         f.ReleaseHold(L"D:\\SetupZRT.exe");
       },
       [](FakePlatform& f) { return f.ProbeForStart(L"D:\\SetupZRT.exe"); }, 0},
      {"opening for a start a missing file", nullptr,
       [](FakePlatform& f) { return f.ProbeForStart(L"D:\\data\\none.exe"); }, 2},
      // What belongs to the file holds under each of its names.
      {"opening another name of a file held open",
       [](FakePlatform& f) {
         f.HoldOpen(L"D:\\autorun.inf");
         f.AddHardLink(L"C:\\Temp\\a.txt", L"D:\\autorun.inf");
       },
       [](FakePlatform& f) {
         return f.OpenLogFile(L"C:\\Temp\\a.txt", false, kLogList) != nullptr;
       },
       32},
      {"copying onto another name of a file held open",
       [](FakePlatform& f) {
         f.AddFile(L"C:\\Temp\\a.txt");
         f.HoldOpen(L"C:\\Temp\\a.txt");
         f.AddHardLink(L"C:\\Temp\\b.txt", L"C:\\Temp\\a.txt");
       },
       [](FakePlatform& f) { return f.CopyOver(L"D:\\autorun.inf", L"C:\\Temp\\b.txt"); }, 32},
      {"deleting a file made read-only by its other name",
       [](FakePlatform& f) {
         f.AddFile(L"C:\\Temp\\a.txt");
         f.AddHardLink(L"C:\\Temp\\b.txt", L"C:\\Temp\\a.txt");
         f.SetReadOnly(L"C:\\Temp\\b.txt");
       },
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\a.txt"); }, 5},
      // The log file it opens is held so too, until it is closed.
      {"opening the log file it has open",
       [](FakePlatform& f) { f.OpenLogFile(L"C:\\Temp\\a.log", false, kLogList); },
       [](FakePlatform& f) {
         return f.OpenLogFile(L"C:\\Temp\\a.log", false, kLogList) != nullptr;
       },
       32},
      {"deleting the log file it has open",
       [](FakePlatform& f) { f.OpenLogFile(L"C:\\Temp\\a.log", false, kLogList); },
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\a.log"); }, 32},
      {"deleting the log file it has closed",
       [](FakePlatform& f) {
         f.CloseLogFileHandle(f.OpenLogFile(L"C:\\Temp\\a.log", false, kLogList));
       },
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\a.log"); }, 0},
      // A link has attributes of its own.
      {"deleting a read-only symbolic link",
       [](FakePlatform& f) {
         f.AddSymbolicLink(L"C:\\Temp\\a.lnk", L"D:\\autorun.inf");
         f.SetReadOnly(L"C:\\Temp\\a.lnk");
       },
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\a.lnk"); }, 5},
      {"deleting a symbolic link to a read-only file",
       [](FakePlatform& f) {
         f.SetReadOnly(L"D:\\autorun.inf");
         f.AddSymbolicLink(L"C:\\Temp\\a.lnk", L"D:\\autorun.inf");
       },
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp\\a.lnk"); }, 0},
      {"copying onto a folder", nullptr,
       [](FakePlatform& f) { return f.CopyOver(L"D:\\autorun.inf", L"C:\\Temp"); }, 5},
      {"deleting a folder as a file", nullptr,
       [](FakePlatform& f) { return f.RemoveFile(L"C:\\Temp"); }, 5},
      // MAX_PATH counts the terminator: 259 characters fit, 260 do not.
      {"copying to 259 units", nullptr,
       [&](FakePlatform& f) { return f.CopyOver(L"D:\\autorun.inf", file259.c_str()); }, 0},
      {"copying to 260 units", nullptr,
       [&](FakePlatform& f) { return f.CopyOver(L"D:\\autorun.inf", file260.c_str()); }, 3},
      {"copying from 260 units", [&](FakePlatform& f) { f.AddFile(file260); },
       [&](FakePlatform& f) { return f.CopyOver(file260.c_str(), L"C:\\Temp\\a.txt"); }, 3},
      {"deleting at 259 units", [&](FakePlatform& f) { f.AddFile(file259); },
       [&](FakePlatform& f) { return f.RemoveFile(file259.c_str()); }, 0},
      {"deleting at 260 units", [&](FakePlatform& f) { f.AddFile(file260); },
       [&](FakePlatform& f) { return f.RemoveFile(file260.c_str()); }, 3},
      {"deleting at 260 units without the limit",
       [&](FakePlatform& f) {
         f.path_limit = false;
         f.AddFile(file260);
       },
       [&](FakePlatform& f) { return f.RemoveFile(file260.c_str()); }, 0},
      // CreateDirectoryW: MAX_PATH-12 units, the terminator included.
      {"a folder of 247 units", nullptr,
       [](FakePlatform& f) { return f.MakeDirectory(PathOfUnits(247).c_str(), nullptr); }, 0},
      {"a folder of 248 units", nullptr,
       [](FakePlatform& f) { return f.MakeDirectory(PathOfUnits(248).c_str(), nullptr); }, 3},
      // SetCurrentDirectoryW: MAX_PATH-2 characters, or MAX_PATH-1 with a
      // trailing backslash.
      {"current directory of 258 units", [](FakePlatform& f) { f.AddDirectory(PathOfUnits(258)); },
       [](FakePlatform& f) { return f.ChangeDirectory(PathOfUnits(258).c_str()); }, 0},
      {"current directory of 259 units", [](FakePlatform& f) { f.AddDirectory(PathOfUnits(259)); },
       [](FakePlatform& f) { return f.ChangeDirectory(PathOfUnits(259).c_str()); }, 3},
      {"current directory of 259 units with its backslash",
       [](FakePlatform& f) { f.AddDirectory(PathOfUnits(258)); },
       [](FakePlatform& f) { return f.ChangeDirectory((PathOfUnits(258) + L"\\").c_str()); }, 0},
      {"current directory of 260 units with its backslash",
       [](FakePlatform& f) { f.AddDirectory(PathOfUnits(259)); },
       [](FakePlatform& f) { return f.ChangeDirectory((PathOfUnits(259) + L"\\").c_str()); }, 3},
      // GetTempFileNameW: a directory of at most MAX_PATH-14 characters.
      {"temporary names in 246 units", [](FakePlatform& f) { f.AddDirectory(PathOfUnits(246)); },
       [](FakePlatform& f) {
         wchar_t name[300];
         return f.TempFileName(PathOfUnits(246).c_str(), L"KES", name) != 0;
       },
       0},
      {"temporary names in 247 units", [](FakePlatform& f) { f.AddDirectory(PathOfUnits(247)); },
       [](FakePlatform& f) {
         wchar_t name[300];
         return f.TempFileName(PathOfUnits(247).c_str(), L"KES", name) != 0;
       },
       111},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    AddMedium(fake);
    if (c.set_up) c.set_up(fake);
    EXPECT_EQ(c.call(fake), c.error == 0);
    if (c.error != 0) EXPECT_EQ(fake.LastError(), c.error);
  }
}

// Answers that go beyond a result and a code.
TEST(FakePlatform, AnswersAsWindowsDocumentsBeyondTheResult) {
  // GetTempFileNameW counts up from a name that is taken.
  {
    FakePlatform fake;
    fake.AddFile(L"C:\\Temp\\KES1A2B.tmp");
    fake.AddDirectory(L"C:\\Temp\\KES1A2C.tmp");
    wchar_t name[300];
    ASSERT_NE(fake.TempFileName(L"C:\\Temp\\", L"KESTRANE", name), 0u);
    EXPECT_EQ(std::wstring(name), L"C:\\Temp\\KES1A2D.tmp");
  }
  // After 234 the buffer's content is undefined: here the value's start.
  {
    FakePlatform fake;
    fake.SetValue(L"KestraneProductCode", L"{code}" + std::wstring(3000, L'x'));
    void* key = nullptr;
    ASSERT_EQ(fake.RegistryOpen(L"SOFTWARE\\Kestrane\\ZRT", &key), 0);
    wchar_t buffer[2049] = {};
    uint32_t bytes = 4096;
    EXPECT_EQ(fake.RegistryQuery(key, L"KestraneProductCode", buffer, &bytes), 234);
    EXPECT_EQ(bytes, (6 + 3000 + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(buffer, 6), L"{code}");
    // Without a buffer the size alone is asked for: success.
    bytes = 0;
    EXPECT_EQ(fake.RegistryQuery(key, L"KestraneProductCode", nullptr, &bytes), 0);
    EXPECT_EQ(bytes, (6 + 3000 + 1) * sizeof(wchar_t));
    fake.RegistryClose(key);
  }
  // A folder made with a list that is not protected takes its parent's
  // inheritable entries too; one for files only is kept, inherit-only, for
  // the files below.
  {
    FakePlatform fake;
    fake.SetSecurity(L"C:\\Temp", L"D:(A;OICI;FA;;;SY)(A;OI;FA;;;WD)");
    ASSERT_TRUE(fake.MakeDirectory(L"C:\\Temp\\a", L"D:(A;OICI;FA;;;BA)"));
    using Entry = FakePlatform::AccessEntry;
    EXPECT_FALSE(fake.Security(L"C:\\Temp\\a").is_protected);
    EXPECT_EQ(fake.Security(L"C:\\Temp\\a").entries,
              (std::vector<Entry>{{L"OICI", L"FA", L"BA"},
                                  {L"OICIID", L"FA", L"SY"},
                                  {L"OIIOID", L"FA", L"WD"}}));
  }
  // Each kind of entry, through a child folder made with default security to
  // a grandchild (secauthz/ace-inheritance-rules): NP stops at the child.
  {
    FakePlatform fake;
    fake.SetSecurity(L"C:\\Temp",
                     L"D:(A;CI;FA;;;SY)(A;OICIIO;FA;;;BA)(A;OI;FR;;;BU)(A;OIIO;FA;;;SU)"
                     L"(A;CINP;FR;;;WD)(A;OINP;FA;;;AU)(A;;FA;;;LS)");
    ASSERT_TRUE(fake.MakeDirectory(L"C:\\Temp\\a", nullptr));
    ASSERT_TRUE(fake.MakeDirectory(L"C:\\Temp\\a\\b", nullptr));
    using Entry = FakePlatform::AccessEntry;
    EXPECT_EQ(fake.Security(L"C:\\Temp\\a").entries,
              (std::vector<Entry>{{L"CIID", L"FA", L"SY"},
                                  {L"OICIID", L"FA", L"BA"},
                                  {L"OIIOID", L"FR", L"BU"},
                                  {L"OIIOID", L"FA", L"SU"},
                                  {L"ID", L"FR", L"WD"}}));
    EXPECT_EQ(fake.Security(L"C:\\Temp\\a\\b").entries,
              (std::vector<Entry>{{L"CIID", L"FA", L"SY"},
                                  {L"OICIID", L"FA", L"BA"},
                                  {L"OIIOID", L"FR", L"BU"},
                                  {L"OIIOID", L"FA", L"SU"}}));
    // A file takes what passes on to files, and a list of its own only
    // when it is protected.
    ASSERT_NE(fake.OpenLogFile(L"C:\\Temp\\a\\f.log", false, L"D:(A;;FA;;;LS)"), nullptr);
    EXPECT_EQ(fake.Security(L"C:\\Temp\\a\\f.log").entries,
              (std::vector<Entry>{{L"", L"FA", L"LS"},
                                  {L"ID", L"FA", L"BA"},
                                  {L"ID", L"FR", L"BU"},
                                  {L"ID", L"FA", L"SU"}}));
    ASSERT_NE(fake.OpenLogFile(L"C:\\Temp\\a\\g.log", false, kLogList), nullptr);
    EXPECT_EQ(fake.Security(L"C:\\Temp\\a\\g.log").entries,
              (std::vector<Entry>{{L"", L"FA", L"SY"}}));
  }
  // A handle keeps to the file it opened: a name put in its place later
  // is not written.
  {
    FakePlatform fake;
    void* file = fake.OpenLogFile(L"C:\\Temp\\a.log", false, kLogList);
    ASSERT_NE(file, nullptr);
    fake.Unlink(L"C:\\Temp\\a.log");
    fake.AddFile(L"C:\\Temp\\a.log", "planted");
    void* stream = fake.LogStreamFromFile(file);
    fake.WriteLogFile(stream, "entry", 5);
    fake.CloseLogFile(stream);
    EXPECT_EQ(fake.FileContent(L"C:\\Temp\\a.log"), "planted");
  }
}

// A process reads as still active (259) until it has been waited for; a
// failed wait leaves it so.
TEST(FakePlatform, ProcessIsStillActiveUntilWaitedFor) {
  FakePlatform fake;
  AddMedium(fake);
  fake.installer_exit_code = 1603;
  void* process = nullptr;
  ASSERT_TRUE(fake.ShellStart(nullptr, L"D:\\data\\ZRTinstall.exe", nullptr, true, &process));
  uint32_t code = 0;
  ASSERT_TRUE(fake.ProcessExitCode(process, &code));
  EXPECT_EQ(code, 259u);
  fake.Fail("WaitAnswering", 6);
  EXPECT_EQ(fake.WaitAnswering(process, platform::kWaitForever), platform::WaitResult::kFailed);
  EXPECT_EQ(fake.LastError(), 6u);
  ASSERT_TRUE(fake.ProcessExitCode(process, &code));
  EXPECT_EQ(code, 259u);
  FakePlatform ended;
  AddMedium(ended);
  ended.installer_exit_code = 1603;
  ASSERT_TRUE(ended.ShellStart(nullptr, L"D:\\data\\ZRTinstall.exe", nullptr, true, &process));
  EXPECT_EQ(ended.WaitAnswering(process, platform::kWaitForever), platform::WaitResult::kEnded);
  ASSERT_TRUE(ended.ProcessExitCode(process, &code));
  EXPECT_EQ(code, 1603u);
  ended.CloseProcessHandle(process);
}

}  // namespace
