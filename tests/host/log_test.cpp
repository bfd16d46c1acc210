#include "log/log.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/host/test_support.h"

namespace {

using LogTest = LauncherTest;

struct OpenCase {
  const char* name;
  std::wstring temp_path;
  const char* failure;  // fake operation scripted to fail, or null
  int expected;
};

TEST_F(LogTest, OpenLogResults) {
  // The directory may be 224 units: with the 35-unit name and NUL, 260.
  const std::wstring dir224 = L"C:\\" + std::wstring(220, L'a') + L"\\";
  const std::wstring dir225 = L"C:\\" + std::wstring(221, L'a') + L"\\";
  ASSERT_EQ(dir224.size(), 224u);
  const OpenCase cases[] = {
      {"opened", L"C:\\Temp\\", nullptr, 0},
      {"no temp directory", L"C:\\Temp\\", "TempPath", 3},
      {"temp path above 260 units", L"C:\\" + std::wstring(300, L'b') + L"\\", nullptr, 3},
      {"224 units", dir224, nullptr, 0},
      {"225 units", dir225, nullptr, 4},
      {"file cannot be opened", L"C:\\Temp\\", "OpenLogFile", 5},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    fake.temp_path = c.temp_path;
    fake.AddDirectory(c.temp_path);
    if (c.failure != nullptr) fake.Fail(c.failure, 5);
    EXPECT_EQ(OpenLog(fake), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(fake.log_path, c.temp_path + kLogFileName);
      ASSERT_EQ(fake.debug_output.size(), 1u);
      EXPECT_EQ(fake.debug_output[0], fake.log_path);
    }
    CloseLog(fake);
  }
}

TEST_F(LogTest, SecondOpenKeepsTheFirstStream) {
  ASSERT_EQ(OpenLog(system), 0);
  EXPECT_EQ(OpenLog(system), 1);
  EXPECT_EQ(WriteLog(system, L"InitInstance: start\n"), 0);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"InitInstance: start"});
}

TEST_F(LogTest, WriteBeforeOpenAndAfterCloseReachesOnlyStdout) {
  EXPECT_EQ(WriteLog(system, L"InitInstance: start\n"), 1);
  ASSERT_EQ(OpenLog(system), 0);
  ASSERT_EQ(CloseLog(system), 0);
  EXPECT_EQ(WriteLog(system, L"InitInstance: end\n"), 1);
  EXPECT_EQ(system.standard_output, "08:15:42.007\n08:15:42.007\n");
  EXPECT_EQ(system.FileContent(kFakeLogPath), "");
}

TEST_F(LogTest, EntryIsTimestampThreeSpacesAndMessage) {
  system.time = {23, 5, 9, 42};
  ASSERT_EQ(OpenLog(system), 0);
  EXPECT_EQ(WriteLog(system, L"InitInstance: start\n"), 0);
  EXPECT_EQ(system.FileContent(kFakeLogPath), "23:05:09.042   InitInstance: start\n");
  EXPECT_EQ(system.standard_output, "23:05:09.042\nInitInstance: start\n");
}

TEST_F(LogTest, FormatsWideStringsAndSignedCodes) {
  ASSERT_EQ(OpenLog(system), 0);
  WriteLog(system, L"a %s b %d c %u d %% e %s\n", L"C:\\Temp", -2147483647 - 1, 4294967295u,
           static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(LogLines(),
            std::vector<std::string>{"a C:\\Temp b -2147483648 c 4294967295 d % e "});
}

TEST_F(LogTest, UnconvertibleCharactersBecomeQuestionMarksAndTheLineGoesOn) {
  ASSERT_EQ(OpenLog(system), 0);
  WriteLog(system, L"path: %s\n", L"C:\\Users\\\x0416\x0435\x043d\x044f\\\x4e2d\\Temp end");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"path: C:\\Users\\????\\?\\Temp end"});
}

TEST_F(LogTest, LongMessageIsWrittenWhole) {
  ASSERT_EQ(OpenLog(system), 0);
  const std::wstring path(5000, L'x');
  WriteLog(system, L"InitInstance: path: %s\n", path.c_str());
  EXPECT_EQ(LogLines(), std::vector<std::string>{"InitInstance: path: " + std::string(5000, 'x')});
}

// Standard output gets each entry's echo at once, in as few writes as the
// log itself: the text is handed on buffered and flushed once per entry.
TEST_F(LogTest, EchoGoesOutOncePerEntry) {
  EXPECT_EQ(WriteLog(system, L"InitInstance: start\n"), 1);
  EXPECT_EQ(system.standard_output, "08:15:42.007\n");
  EXPECT_EQ(system.standard_output_flushes, 1u);
  ASSERT_EQ(OpenLog(system), 0);
  const std::wstring path(3000, L'x');
  WriteLog(system, L"InitInstance: path: %s\n", path.c_str());
  EXPECT_EQ(system.standard_output,
            "08:15:42.007\n08:15:42.007\nInitInstance: path: " + std::string(3000, 'x') + "\n");
  EXPECT_EQ(system.standard_output_flushes, 2u);
}

TEST_F(LogTest, CloseLogResults) {
  ASSERT_EQ(OpenLog(system), 0);
  EXPECT_EQ(CloseLog(system), 0);
  EXPECT_EQ(CloseLog(system), 1);

  ASSERT_EQ(OpenLog(system), 0);
  system.Fail("CloseLogFile", 5);
  EXPECT_EQ(CloseLog(system), 2);
  EXPECT_EQ(CloseLog(system), 1) << "a failed close still counts as closed";
}

// What may be at the log's place when the run starts. In a temporary
// directory that others can write to (C:\Windows\Temp for SYSTEM) anyone may
// put a second name of a file they cannot write there, or a link: the log
// must never write through it. Or a file of their own, whose access list they
// may change at any time, or one whose list lets others in: the log must not
// be theirs to read or change. The launcher's own earlier log is emptied, and
// a log another launcher is writing stays as it is. Whatever the launcher
// makes has its private list, whatever the temporary directory passes on.
TEST_F(LogTest, WhatIsAtTheLogsPlace) {
  const std::wstring kOther = L"C:\\Windows\\System32\\config\\other.dat";
  const std::string kOtherBytes = "bytes of a file the user may not write\r\n";
  const std::string kThisRun = "08:15:42.007   InitInstance: start\n";
  const std::vector<std::string> kOpenThrough = {"OpenLogFile", "LogFileFacts",
                                                 "TruncateLogFile", "LogStreamFromFile"};
  const std::vector<std::string> kReplaced = {"OpenLogFile", "LogFileFacts",
                                              "CloseLogFileHandle", "RemoveFile",
                                              "OpenLogFile new", "LogStreamFromFile"};
  const std::wstring kOtherUser = L"S-1-5-21-3623811015-3361044348-30300820-1020";
  const std::wstring kAdministrators = L"S-1-5-32-544";
  // A temporary directory whose entries reach the files others make there.
  const std::wstring kSharedTemp = L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)";
  // Someone puts a file at the log's name again before each of the
  // launcher's first |times| tries to make it.
  auto planted_again = [&](int times) {
    return [=](platform::FakePlatform& fake) {
      fake.AddHardLink(kFakeLogPath, kOther);
      fake.before_call = [=, tries = 0](platform::FakePlatform& self,
                                        const std::string& call) mutable {
        if (call == "OpenLogFile new" && tries++ < times) self.AddHardLink(kFakeLogPath, kOther);
      };
    };
  };
  const std::vector<std::string> kTry = {"RemoveFile", "OpenLogFile new"};
  const std::vector<std::string> kReplacedOnThirdTry =
      Concat({{"OpenLogFile", "LogFileFacts", "CloseLogFileHandle"}, kTry, kTry, kTry,
              {"LogStreamFromFile"}});
  const struct {
    const char* name;
    std::function<void(platform::FakePlatform&)> arrange;
    int opened;
    std::string log;  // the content at the log's name after one entry
    std::vector<std::string> calls;
  } cases[] = {
      {"nothing", [](platform::FakePlatform&) {}, 0, kThisRun, kOpenThrough},
      {"an earlier log of the launcher's own",
       [&](platform::FakePlatform& fake) {
         fake.AddFile(kFakeLogPath, "stale entries of an earlier run\n");
       },
       0, kThisRun, kOpenThrough},
      {"a second name of another file",
       [&](platform::FakePlatform& fake) { fake.AddHardLink(kFakeLogPath, kOther); }, 0,
       kThisRun, kReplaced},
      {"a symbolic link to another file",
       [&](platform::FakePlatform& fake) { fake.AddSymbolicLink(kFakeLogPath, kOther); }, 0,
       kThisRun, kReplaced},
      {"a symbolic link to nothing",
       [&](platform::FakePlatform& fake) {
         fake.AddSymbolicLink(kFakeLogPath, L"C:\\Windows\\nothing.dat");
       },
       0, kThisRun, kReplaced},
      {"a file of another account",
       [&](platform::FakePlatform& fake) {
         fake.AddFile(kFakeLogPath, "planted\n");
         fake.SetOwner(kFakeLogPath, kOtherUser);
       },
       0, kThisRun, kReplaced},
      // Removed by someone else between the open and the deletion.
      {"a file of another account that goes before its deletion",
       [&](platform::FakePlatform& fake) {
         fake.AddFile(kFakeLogPath, "planted\n");
         fake.SetOwner(kFakeLogPath, kOtherUser);
         fake.before_call = [](platform::FakePlatform& self, const std::string& call) {
           if (call == "RemoveFile") self.Unlink(kFakeLogPath.c_str());
         };
       },
       0, kThisRun, kReplaced},
      // An elevated administrator's files may belong to the Administrators,
      // the token's default owner.
      {"an earlier log of the Administrators",
       [&](platform::FakePlatform& fake) {
         fake.AddFile(kFakeLogPath, "stale\n");
         fake.SetOwner(kFakeLogPath, kAdministrators);
       },
       0, kThisRun, kOpenThrough},
      // On a volume that keeps no owners (FAT), as its flags say, an earlier
      // log is still the launcher's to empty, whatever its owner reads as
      // (Everyone, say, or another account).
      {"an earlier log on a volume without owners",
       [&](platform::FakePlatform& fake) {
         fake.persistent_acls = false;
         fake.AddFile(kFakeLogPath, "stale\n");
         fake.SetOwner(kFakeLogPath, L"S-1-1-0");
       },
       0, kThisRun, kOpenThrough},
      {"an earlier log of another account on a volume without owners",
       [&](platform::FakePlatform& fake) {
         fake.persistent_acls = false;
         fake.AddFile(kFakeLogPath, "stale\n");
         fake.SetOwner(kFakeLogPath, kOtherUser);
       },
       0, kThisRun, kOpenThrough},
      // An earlier log with the list it took from a temporary directory that
      // all may write to (made by a launcher before it gave its log a list).
      {"an earlier log with an inherited list",
       [&](platform::FakePlatform& fake) {
         fake.SetSecurity(L"C:\\Temp", kSharedTemp);
         fake.AddFile(kFakeLogPath, "stale\n");
       },
       0, kThisRun, kReplaced},
      // Moved in by someone who prepared it with a list that grants them.
      {"a file of the Administrators granting another account",
       [&](platform::FakePlatform& fake) {
         fake.AddFile(kFakeLogPath, "planted\n");
         fake.SetOwner(kFakeLogPath, kAdministrators);
         fake.SetSecurity(kFakeLogPath, L"D:P(A;;FA;;;BA)(A;;FA;;;" + kOtherUser + L")");
       },
       0, kThisRun, kReplaced},
      // Made fresh: the directory's entries for files do not reach it.
      {"nothing, in a temporary directory that all may write to",
       [&](platform::FakePlatform& fake) { fake.SetSecurity(L"C:\\Temp", kSharedTemp); }, 0,
       kThisRun, kOpenThrough},
      {"a name planted again twice before the new log is made", planted_again(2), 0, kThisRun,
       kReplacedOnThirdTry},
      // Then the run goes on without a log, as when another holds it.
      {"a name planted again before every try", planted_again(3), 5, kOtherBytes,
       Concat({{"OpenLogFile", "LogFileFacts", "CloseLogFileHandle"}, kTry, kTry, kTry})},
      {"a folder",
       [&](platform::FakePlatform& fake) { fake.AddDirectory(kFakeLogPath); }, 5, "",
       {"OpenLogFile"}},
      // Without its facts the name may be a link: it is not written.
      {"a second name whose facts cannot be read",
       [&](platform::FakePlatform& fake) {
         fake.AddHardLink(kFakeLogPath, kOther);
         fake.Fail("LogFileFacts", 5);
       },
       5, kOtherBytes, {"OpenLogFile", "LogFileFacts", "CloseLogFileHandle"}},
      {"an earlier log that cannot be emptied",
       [&](platform::FakePlatform& fake) {
         fake.AddFile(kFakeLogPath, "stale\n");
         fake.Fail("TruncateLogFile", 5);
       },
       5, "stale\n", {"OpenLogFile", "LogFileFacts", "TruncateLogFile", "CloseLogFileHandle"}},
      {"the log of another launcher, held open",
       [&](platform::FakePlatform& fake) {
         fake.AddFile(kFakeLogPath, "the other launcher's entries\n");
         fake.HoldOpen(kFakeLogPath);
       },
       5, "the other launcher's entries\n", {"OpenLogFile"}},
      // Held open by its other name: it is held under every name.
      {"a second name of a file held open",
       [&](platform::FakePlatform& fake) {
         fake.HoldOpen(kOther);
         fake.AddHardLink(kFakeLogPath, kOther);
       },
       5, kOtherBytes, {"OpenLogFile"}},
      // Someone holds the second name open: it cannot be removed.
      {"a second name that cannot be removed",
       [&](platform::FakePlatform& fake) {
         fake.AddHardLink(kFakeLogPath, kOther);
         fake.FailOn("RemoveFile", kFakeLogPath, 32);
       },
       5, kOtherBytes, {"OpenLogFile", "LogFileFacts", "CloseLogFileHandle", "RemoveFile"}},
      {"a second name of a read-only file",
       [&](platform::FakePlatform& fake) {
         fake.SetReadOnly(kOther);
         fake.AddHardLink(kFakeLogPath, kOther);
       },
       5, kOtherBytes, {"OpenLogFile"}},
      {"a read-only earlier log",
       [&](platform::FakePlatform& fake) {
         fake.AddFile(kFakeLogPath, "stale\n");
         fake.SetReadOnly(kFakeLogPath);
       },
       5, "stale\n", {"OpenLogFile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    fake.AddFile(kOther, kOtherBytes);
    c.arrange(fake);
    const bool existed = fake.FileExists(kFakeLogPath);
    EXPECT_EQ(OpenLog(fake), c.opened);
    WriteLog(fake, L"InitInstance: start\n");
    CloseLog(fake);
    EXPECT_EQ(fake.FileContent(kFakeLogPath), c.log);
    EXPECT_EQ(fake.FileContent(kOther), kOtherBytes) << "the other file was changed";
    // A file is closed before its name is removed: Windows would only mark
    // an open file for deletion and keep the name.
    std::vector<std::string> calls = c.calls;
    if (c.opened == 0) calls.push_back("CloseLogFile");
    auto from = std::find(fake.calls.begin(), fake.calls.end(), "OpenLogFile");
    EXPECT_EQ(std::vector<std::string>(from, fake.calls.end()), calls);
    if (c.opened != 0) continue;
    // Only SYSTEM, the Administrators and the launcher's account have a way
    // in; nothing comes from the directory. A log this run made has exactly
    // its list: full control for each of the three.
    for (const auto& entry : fake.Security(kFakeLogPath).entries) {
      EXPECT_EQ(entry.flags, L"");
      EXPECT_TRUE(entry.sid == L"SY" || entry.sid == L"BA" || entry.sid == fake.user_sid)
          << std::string(entry.sid.begin(), entry.sid.end());
    }
    if (existed && std::find(calls.begin(), calls.end(), "OpenLogFile new") == calls.end()) {
      continue;
    }
    using Entry = platform::FakePlatform::AccessEntry;
    const auto list = fake.Security(kFakeLogPath);
    EXPECT_TRUE(list.is_protected);
    EXPECT_EQ(list.entries, (std::vector<Entry>{
                                {L"", L"FA", L"SY"}, {L"", L"FA", L"BA"}, {L"", L"FA", fake.user_sid}}));
  }
}

}  // namespace
