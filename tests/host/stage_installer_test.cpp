#include <string>
#include <vector>

#include "launch/launch.h"
#include "tests/host/test_support.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kStaging = "C:\\Temp\\KES1A2B.tmp";

class StageInstallerTest : public LauncherTest {
 protected:
  void SetUp() override { AddMedium(); }

  bool Run() {
    OpenLog(system);  // a test may have opened it already
    ComApartment com(system);
    return StageAndRunInstaller(system, com);
  }

  // The calls from |first| on, in order.
  std::vector<std::string> CallsFrom(const std::string& first) const {
    auto it = std::find(system.calls.begin(), system.calls.end(), first);
    return std::vector<std::string>(it, system.calls.end());
  }
};

TEST_F(StageInstallerTest, StagesTheMediumAndRunsTheStagedInstaller) {
  ASSERT_TRUE(Run());
  EXPECT_TRUE(system.FileExists(L"C:\\Temp\\KES1A2B.tmp\\autorun.inf"));
  EXPECT_TRUE(system.FileExists(L"C:\\Temp\\KES1A2B.tmp\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini"));
  EXPECT_TRUE(system.FileExists(L"C:\\Temp\\KES1A2B.tmp\\SetupZRT.exe"));
  EXPECT_EQ(system.FileContent(L"C:\\Temp\\KES1A2B.tmp\\data\\ZRTinstall.exe"), "MZ installer");
  ASSERT_EQ(system.shell_executes.size(), 1u);
  const auto& call = system.shell_executes[0];
  EXPECT_EQ(call.file, L"C:\\Temp\\KES1A2B.tmp\\Data\\ZRTinstall.exe");
  EXPECT_EQ(call.directory, L"C:\\Temp\\KES1A2B.tmp");
  EXPECT_EQ(system.current_directory, L"C:\\Temp\\KES1A2B.tmp");
  // The installer's handle is waited for and closed before the success line.
  EXPECT_EQ(CallsFrom("ShellStart"),
            (std::vector<std::string>{"ShellStart", "WaitForProcess process",
                                      "CloseProcessHandle process",
                                      "ComUninitialize"}));  // by the holder, Run()
  EXPECT_EQ(system.open_handles, 0);
}

TEST_F(StageInstallerTest, VerbFollowsTheSystemVersion) {
  const struct {
    uint32_t major;
    bool runas;
  } cases[] = {{5, false}, {6, true}, {10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.major);
    platform::FakePlatform fake;
    fake.version.major = c.major;
    ::AddMedium(fake);
    ComApartment com(fake);
    ASSERT_TRUE(StageAndRunInstaller(fake, com));
    ASSERT_EQ(fake.shell_executes.size(), 1u);
    EXPECT_EQ(fake.shell_executes[0].had_verb, c.runas);
    EXPECT_EQ(fake.shell_executes[0].verb, c.runas ? L"runas" : L"");
  }
}

TEST_F(StageInstallerTest, MissingMediumFilesAreStillLoggedAndTheInstallerRuns) {
  system.Unlink(L"D:\\autorun.inf");
  ASSERT_TRUE(Run());
  const Lines lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "InitInstance: create file = \"" + kStaging + "\\autorun.inf\"."),
            lines.end());
  EXPECT_FALSE(system.FileExists(L"C:\\Temp\\KES1A2B.tmp\\autorun.inf"));
  EXPECT_EQ(system.shell_executes.size(), 1u);
}

// Failures before anything is copied: the sequence stops with one line.
TEST_F(StageInstallerTest, EarlyFailuresStopBeforeCopying) {
  const struct {
    const char* failing;
    uint32_t error;
    Lines lines;
  } cases[] = {
      {"TempPath", 5, {"InitInstance: GetTempPath() has failed, error=5."}},
      {"TempFileName", 80,
       {"InitInstance: GetTempFileName() has failed, error=80."}},
      {"MakeDirectory", 183,
       {"InitInstance: GetTempFileName() = \"" + kStaging + "\".",
        "InitInstance: CreateDirectory() has failed, error=183."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    ASSERT_EQ(OpenLog(fake), 0);
    fake.Fail(c.failing, c.error);
    {
      ComApartment com(fake);
      EXPECT_FALSE(StageAndRunInstaller(fake, com));
    }
    CloseLog(fake);
    const std::string log = fake.FileContent(kFakeLogPath);
    std::string expected;
    for (const auto& line : c.lines) expected += "08:15:42.007   " + line + "\n";
    EXPECT_EQ(log, expected);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "CopyOver"), 0);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "ComInitialize"), 0);
  }
}

TEST_F(StageInstallerTest, TempPathAboveTheBufferIsAFailure) {
  ASSERT_EQ(OpenLog(system), 0);  // in C:\Temp, before the long directory is set
  system.temp_path = L"C:\\" + std::wstring(4100, L't') + L"\\";
  EXPECT_FALSE(Run());
  EXPECT_EQ(LogLines(), Lines{"InitInstance: GetTempPath() has failed, error=0."});
}

TEST_F(StageInstallerTest, StagingFolderThatAlreadyExistsIsNotUsed) {
  // Someone made a folder of the staging name between the delete and the create.
  system.AddDirectory(L"C:\\Temp\\KES1A2B.tmp");
  EXPECT_FALSE(Run());
  EXPECT_EQ(LogLines().back(), "InitInstance: CreateDirectory() has failed, error=183.");
  EXPECT_EQ(system.shell_executes.size(), 0u);
}

// The shell cannot start the installer: its reason, then the ending lines,
// and everything released in order.
TEST_F(StageInstallerTest, InstallerThatCannotBeStarted) {
  const struct {
    const char* name;
    const char* failing;
    uint32_t error;
    std::string reason;
  } cases[] = {
      {"installer missing", nullptr, 0, "The system cannot find the file specified."},
      {"elevation declined", "ShellStart", 1223, "The operation was canceled by the user."},
      {"code without text", "ShellStart", 0x2EEE, ""},
      {"no process handle", "ShellStartNoProcess", 0, "The operation completed successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    if (c.failing != nullptr) {
      fake.Fail(c.failing, c.error);
    } else {
      fake.Unlink(L"D:\\data\\ZRTinstall.exe");
    }
    ASSERT_EQ(OpenLog(fake), 0);
    {
      ComApartment com(fake);
      EXPECT_FALSE(StageAndRunInstaller(fake, com));
      EXPECT_EQ(fake.com_depth, 0) << "closed by the phase itself";
    }
    const std::string log = fake.FileContent(kFakeLogPath);
    EXPECT_NE(log.find("08:15:42.007   InitInstance: ShellExecuteEx error=" + c.reason +
                       "\n08:15:42.007   InitInstance: ZRTinstall.exe ends unexpectedly\n"),
              std::string::npos)
        << log;
    const std::string last = "InitInstance: ZRTinstall.exe ends unexpectedly\n";
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << "no end line";
    auto from = std::find(fake.calls.begin(), fake.calls.end(), "ShellStart");
    std::vector<std::string> released(from + 1, fake.calls.end());
    std::vector<std::string> expected = {"SystemMessage", "FreeSystemMessage",
                                         "ComUninitialize", "CloseLogFile"};
    if (c.reason.empty()) expected.erase(expected.begin() + 1);  // nothing to free
    EXPECT_EQ(released, expected);
    EXPECT_EQ(WriteLog(fake, L"x\n"), 1) << "the log is closed";
    EXPECT_EQ(fake.open_handles, 0);
  }
}

TEST_F(StageInstallerTest, CurrentDirectoryFailureStartsWithoutDirectory) {
  system.Fail("CurrentDirectory", 8);
  ASSERT_TRUE(Run());
  const Lines lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "InitInstance: GetCurrentDirectory() has failed, error=8"),
            lines.end());
  ASSERT_EQ(system.shell_executes.size(), 1u);
  EXPECT_FALSE(system.shell_executes[0].had_directory);
}

// Paths built from the staging folder are bounded by their 4096-unit buffers;
// one that would not fit stops the phase instead of being cut.
TEST_F(StageInstallerTest, OverlongStagingPaths) {
  const struct {
    size_t staging_units;  // length of the GetTempFileName result
    std::string last_line;
    size_t copies;
  } cases[] = {
      // The .ini's destination, the longest, then takes exactly 4095 units.
      {4052, "InitInstance: ZRTinstall.exe returned successfully", 4},
      {4053, "InitInstance: CopyFile() has failed, the path does not fit in 4096 units.", 1},
      {4084, "InitInstance: CopyFile() has failed, the path does not fit in 4096 units.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.staging_units);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    ASSERT_EQ(OpenLog(fake), 0);  // in C:\Temp, before the long directory is set
    fake.temp_path = L"C:\\" + std::wstring(c.staging_units - 11 - 4, L't') + L"\\";
    fake.AddDirectory(fake.temp_path);
    ComApartment com(fake);
    const bool went_on = StageAndRunInstaller(fake, com);
    CloseLog(fake);
    EXPECT_EQ(went_on, c.copies == 4);
    const std::string log = fake.FileContent(kFakeLogPath);
    EXPECT_EQ(log.substr(log.size() - c.last_line.size() - 1), c.last_line + "\n");
    EXPECT_EQ(static_cast<size_t>(std::count(fake.calls.begin(), fake.calls.end(), "CopyOver")),
              c.copies);
  }
}

}  // namespace
