#include "log/log.h"

#include <string>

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

TEST_F(LogTest, CloseLogResults) {
  ASSERT_EQ(OpenLog(system), 0);
  EXPECT_EQ(CloseLog(system), 0);
  EXPECT_EQ(CloseLog(system), 1);

  ASSERT_EQ(OpenLog(system), 0);
  system.Fail("CloseLogFile", 5);
  EXPECT_EQ(CloseLog(system), 2);
  EXPECT_EQ(CloseLog(system), 1) << "a failed close still counts as closed";
}

TEST_F(LogTest, ReopenTruncatesTheFile) {
  system.AddFile(kFakeLogPath, "stale entries of an earlier run\n");
  ASSERT_EQ(OpenLog(system), 0);
  WriteLog(system, L"InitInstance: start\n");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"InitInstance: start"});
}

}  // namespace
