/*
 * Runs the launcher's start-up on a fake platform and judges it from outside, by the order of
 * platform calls, the log's lines, the exit code and the counts of open handles and COM
 * apartments. A test first sets up stored values, files, hooks or scripted failures, then makes
 * one run per fake through InitInstance or LauncherMain, and only then reads what the fake
 * recorded. The exit code is 0 in every test here, full run or not, so the calls and the log are
 * what tell the outcomes apart.
 */
#include <string>
#include <vector>

#include "app/launcher_main.h"
#include "launch/launch.h"
#include "tests/host/test_support.h"

namespace {

class InitInstanceTest : public LauncherTest {
 protected:
  // What the installer records when it runs.
  void InstallerRecords(const std::wstring& setup_directory) {
    // Captures the directory by value, because the hook runs later, during the launcher's run,
    // when the reference passed in may be gone. It has to be set before that run, or starting the
    // installer leaves nothing for the later steps to find.
    system.on_shell_execute = [setup_directory](platform::FakePlatform& fake) {
      fake.SetValue(L"BuildVersion", kCurrentVersionWide);
      fake.SetValue(L"KestraneProductCode", L"{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}");
      fake.SetValue(L"SetupDirectory", setup_directory);
      fake.AddFile(setup_directory + L"\\ZrtNotifier.exe", "MZ notifier");
    };
  }
};

TEST_F(InitInstanceTest, NoWindowStopsBeforeTheLogExists) {
  // InitInstance is called directly, so the calls LauncherMain makes before it are absent and the
  // failed window creation is the whole list. The empty standard output shows that no entry was
  // attempted: WriteLog echoes a timestamp there even when no log is open.
  system.Fail("CreateMainWindow", 8);
  EXPECT_EQ(InitInstance(system, nullptr), 0);
  EXPECT_EQ(system.calls, std::vector<std::string>{"CreateMainWindow"});
  EXPECT_EQ(system.standard_output, "");
  EXPECT_FALSE(system.FileExists(kFakeLogPath));
}

TEST_F(InitInstanceTest, ClassThatFailedToRegisterEndsTheRunWithExitCodeZero) {
  AddMedium();
  // Only the registration is scripted to fail, yet the run goes on to CreateMainWindow and ends
  // there, so the expected calls hold both.
  system.Fail("RegisterMainWindowClass", 8);
  EXPECT_EQ(LauncherMain(system, nullptr), 0);
  EXPECT_EQ(system.calls,
            (std::vector<std::string>{"RestrictDllSearchPath", "LoadText 103", "LoadText 132",
                                      "RegisterMainWindowClass", "CreateMainWindow"}));
  EXPECT_FALSE(system.FileExists(kFakeLogPath));
}

TEST_F(InitInstanceTest, DllSearchPathIsRestrictedFirstAndTheLoopFollowsAFullRun) {
  AddMedium();
  // The stored version equals the launcher's own, so the run gets to the message loop without
  // needing an installer.
  system.SetValue(L"BuildVersion", kCurrentVersionWide);
  system.SetValue(L"KestraneProductCode", L"{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}");
  EXPECT_EQ(LauncherMain(system, nullptr), 0);
  ASSERT_FALSE(system.calls.empty());
  EXPECT_EQ(system.calls.front(), "RestrictDllSearchPath");
  EXPECT_EQ(system.registered_class, L"LAUNCHET");
  EXPECT_EQ(system.calls.back(), "RunMessageLoop");
}

TEST_F(InitInstanceTest, CurrentProductDoesNothing) {
  AddMedium();
  system.SetValue(L"BuildVersion", kCurrentVersionWide);
  system.SetValue(L"KestraneProductCode", L"{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}");
  // Taken after the setup, so that the comparison below sees only what the run itself changed.
  const auto entries_before = system.Entries();

  EXPECT_EQ(LauncherMain(system, nullptr), 0);

  const Lines lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "InitInstance: start");
  EXPECT_EQ(lines[lines.size() - 2], "InitInstance: installed version is equal, do nothing");
  EXPECT_EQ(lines.back(), "InitInstance: end");
  EXPECT_EQ(system.shell_executes.size(), 0u);
  EXPECT_EQ(system.started.size(), 0u);
  // Nothing on disk changed but the log itself.
  auto entries_after = system.Entries();
  entries_after.erase(std::find(entries_after.begin(), entries_after.end(), kFakeLogPath));
  EXPECT_EQ(entries_after, entries_before);
  // The window goes before the log is closed.
  const auto& calls = system.calls;
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"DestroyMainWindow window", "CloseLogFile",
                                      "RunMessageLoop"}));
}

TEST_F(InitInstanceTest, FirstInstallationLogsEveryStep) {
  AddMedium();
  InstallerRecords(L"C:\\Program Files\\Product");
  // Read where the sequence has ended, before the run's own end could
  // close what a phase left open.
  int com_depth_at_end = -1;
  // com_depth_at_end starts at -1, so a run that never destroys the window fails the check for 0
  // instead of passing by default.
  system.before_call = [&](platform::FakePlatform& fake, const std::string& call) {
    if (call == "DestroyMainWindow window") com_depth_at_end = fake.com_depth;
  };

  EXPECT_EQ(LauncherMain(system, nullptr), 0);

  EXPECT_EQ(Joined(LogLines()),
            Joined(Concat({{"InitInstance: start"}, KeyNotOpened(2), StagingLines(),
                           NotifierFound("C:\\Program Files\\Product", 24),
                           {kNotifierLaunched, "InitInstance: end"}})));
  EXPECT_EQ(system.open_handles, 0);
  EXPECT_EQ(com_depth_at_end, 0);
}

}  // namespace

namespace {

// A phase that stops ends the run without "end", without the loop, with 0.
TEST_F(InitInstanceTest, StoppedPhasesExitWithZero) {
  const struct {
    const char* name;
    bool installer_on_medium;  // the notifier is never there
    // The stopping phase's final entry; an "InitInstance: end" after it would fail the row.
    std::string last_line;
  } cases[] = {
      {"installer cannot be started", false, "InitInstance: ZRTinstall.exe ends unexpectedly"},
      {"notifier cannot be started", true, "InitInstance: ZrtNotifier.exe ends unexpectedly"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fake of its own for each row keeps the calls, log and handles of one run out of the next
    // row's counts.
    platform::FakePlatform fake;
    ::AddMedium(fake);
    if (!c.installer_on_medium) fake.Unlink(L"D:\\data\\ZRTinstall.exe");
    // Unlike InstallerRecords, this hook stores the directory but adds no ZrtNotifier.exe. In the
    // second row the installer therefore starts, and the run stops one phase later, at the
    // notifier.
    fake.on_shell_execute = [](platform::FakePlatform& f) {
      f.SetValue(L"SetupDirectory", L"C:\\Product");
    };
    // The stopping phase closes the apartment before the log.
    int com_depth_at_log_close = -1;
    // Sampling at CloseLogFile checks the order of the clean-up: an apartment closed only after
    // the log would still show a depth above 0 here.
    fake.before_call = [&](platform::FakePlatform& f, const std::string& call) {
      if (call == "CloseLogFile") com_depth_at_log_close = f.com_depth;
    };
    EXPECT_EQ(LauncherMain(fake, nullptr), 0);
    const Lines lines = LogLinesOf(fake);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "RunMessageLoop"), 0);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "DestroyMainWindow window"), 0);
    EXPECT_EQ(com_depth_at_log_close, 0);
    EXPECT_EQ(fake.open_handles, 0);
  }
}

}  // namespace
