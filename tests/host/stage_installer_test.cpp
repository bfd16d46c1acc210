#include <algorithm>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "tests/host/test_support.h"

namespace {

class StageInstallerTest : public LauncherTest {
 protected:
  void SetUp() override { AddMedium(); }

  bool Run() { return StageWithLog(system).went_on; }

  // The calls from |first| on, in order.
  std::vector<std::string> CallsFrom(const std::string& first) const {
    auto it = std::find(system.calls.begin(), system.calls.end(), first);
    return std::vector<std::string>(it, system.calls.end());
  }
};

TEST_F(StageInstallerTest, StagesTheMediumAndRunsTheStagedInstaller) {
  ASSERT_TRUE(Run());
  EXPECT_TRUE(system.FileExists(kStagingWide + L"\\autorun.inf"));
  EXPECT_TRUE(system.FileExists(kStagingWide + L"\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini"));
  EXPECT_TRUE(system.FileExists(kStagingWide + L"\\SetupZRT.exe"));
  EXPECT_EQ(system.FileContent(kStagingWide + L"\\data\\ZRTinstall.exe"), "MZ installer");
  ASSERT_EQ(system.shell_executes.size(), 1u);
  const auto& call = system.shell_executes[0];
  EXPECT_EQ(call.file, kStagingWide + L"\\Data\\ZRTinstall.exe");
  EXPECT_EQ(call.directory, kStagingWide);
  EXPECT_EQ(system.current_directory, kStagingWide);
  // The staging folder is made and held by one call, checked through the
  // hold, and held until the installer has ended: there is no moment in
  // which it exists unheld. The installer's handle is waited for, answering
  // sent messages, and closed before the success line.
  const std::vector<std::string> from_name = CallsFrom("TempFileName");
  EXPECT_EQ(std::vector<std::string>(from_name.begin(),
                                     from_name.begin() + std::min<size_t>(6, from_name.size())),
            (std::vector<std::string>{"TempFileName", "Unlink", "UserSid", "CreateHeldFolder",
                                      "HeldFolderFacts", "CopyOver"}));
  EXPECT_EQ(CallsFrom("ShellStart"),
            (std::vector<std::string>{"ShellStart", "WaitAnswering process",
                                      "ProcessExitCode process", "CloseProcessHandle process",
                                      "ReleaseFolder",
                                      "ComUninitialize",  // by the holder in Run(),
                                      "CloseLogFile"}));  // then the log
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
    ASSERT_TRUE(StageWithLog(fake).went_on);
    ASSERT_EQ(fake.shell_executes.size(), 1u);
    EXPECT_EQ(fake.shell_executes[0].had_verb, c.runas);
    EXPECT_EQ(fake.shell_executes[0].verb, c.runas ? L"runas" : L"");
  }
}

// The files a staging folder holds, relative to it, sorted.
std::vector<std::wstring> StagedFiles(const platform::FakePlatform& fake,
                                      const std::wstring& staging) {
  std::vector<std::wstring> files;
  for (const std::wstring& entry : fake.Entries()) {
    if (entry.compare(0, staging.size() + 1, staging + L"\\") == 0 && entry.back() != L'\\') {
      files.push_back(entry.substr(staging.size() + 1));
    }
  }
  return files;
}

// How a run with a failed copy ends.
enum class Ending { kInstallerRan, kShellFailed, kStopped };

// A copy that fails is logged with the system's code and the file's name in
// place of its "create file" line, leaves nothing behind (not even the part a
// full disk took), and the sequence goes on: without the staged installer the
// shell's start fails. Only a deletion that fails where something may be
// left stops it.
TEST_F(StageInstallerTest, FailedCopiesAreLoggedAndLeaveNothing) {
  const std::string data_folder = kStaging + "\\data";
  // The Data folder refused, so the installer's copy finds no folder.
  const Lines without_data_folder =
      Concat({StagingFolder(), Created(kStagedAutorun), Created(kStagedIni),
              Created(kStagedLauncher),
              {"InitInstance: CreateDirectory() has failed, error=1816."},
              NotCopied(kStagedInstaller, 3)});
  const Lines without_data_folder_shell_failed =
      Concat({without_data_folder, kInstalling, kInstallerMissing});
  const struct {
    const char* name;
    std::string fail_path;  // the destination or folder whose creation fails
    // "CopyOver", "MakeDirectory", "HoldOpen" (a medium file another
    // program holds open for writing), or null: source missing
    const char* operation;
    uint32_t error;
    uint32_t delete_error;  // scripted for the installer's deletion; 0: as Windows answers
    Ending ending;
    Lines lines;
  } cases[] = {
      {"autorun.inf missing from the medium", "D:\\autorun.inf", nullptr, 0, 0,
       Ending::kInstallerRan, StagingLines(kStagedAutorun, 2)},
      {"disk full at autorun.inf", kStagedAutorun, "CopyOver", 112, 0, Ending::kInstallerRan,
       StagingLines(kStagedAutorun, 112)},
      {"the .ini held open by another program",
       "D:\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini", "HoldOpen", 0, 0,
       Ending::kInstallerRan, StagingLines(kStagedIni, 32)},
      {"disk full at SetupZRT.exe", kStagedLauncher, "CopyOver", 112, 0, Ending::kInstallerRan,
       StagingLines(kStagedLauncher, 112)},
      {"disk full at the installer", kStagedInstaller, "CopyOver", 112, 0, Ending::kShellFailed,
       StagingLines(kStagedInstaller, 112, kInstallerMissing)},
      // Without the Data folder the installer's copy, and then its deletion,
      // find no folder (3); a deletion that answers "no file" (2) or "name too
      // long" (206) leaves nothing either. Any other answer may leave a part.
      {"Data folder refused, nothing to delete", data_folder, "MakeDirectory", 1816, 0,
       Ending::kShellFailed, without_data_folder_shell_failed},
      {"Data folder refused, deletion finds no file", data_folder, "MakeDirectory", 1816, 2,
       Ending::kShellFailed, without_data_folder_shell_failed},
      {"Data folder refused, deletion finds the name too long", data_folder, "MakeDirectory",
       1816, 206, Ending::kShellFailed,
       without_data_folder_shell_failed},
      {"Data folder refused, deletion denied", data_folder, "MakeDirectory", 1816, 5,
       Ending::kStopped,
       Concat({without_data_folder, {"InitInstance: DeleteFile() has failed, error=5."}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    const std::wstring fail_path(c.fail_path.begin(), c.fail_path.end());
    if (c.operation == nullptr) {
      fake.Unlink(fail_path.c_str());
    } else if (std::string(c.operation) == "HoldOpen") {
      fake.HoldOpen(fail_path);
    } else {
      fake.FailOn(c.operation, fail_path, c.error);
    }
    if (c.delete_error != 0) {
      fake.FailOn("RemoveFile", std::wstring(kStagedInstaller.begin(), kStagedInstaller.end()),
                  c.delete_error);
    }
    EXPECT_EQ(StageWithLog(fake).went_on, c.ending == Ending::kInstallerRan);
    EXPECT_EQ(Joined(LogLinesOf(fake)), Joined(c.lines));
    // The staging folder holds the files whose "create file" line is logged.
    const std::string created = "InitInstance: create file = \"" + kStaging + "\\";
    std::vector<std::wstring> staged;
    for (const auto& line : c.lines) {
      if (line.compare(0, created.size(), created) != 0) continue;
      const std::string name = line.substr(created.size(), line.size() - created.size() - 2);
      staged.emplace_back(name.begin(), name.end());
    }
    std::sort(staged.begin(), staged.end());
    EXPECT_EQ(StagedFiles(fake, kStagingWide), staged) << "partial copy left";
    EXPECT_EQ(fake.shell_executes.size(), c.ending == Ending::kStopped ? 0u : 1u);
    EXPECT_EQ(fake.open_handles, 0);
  }
}

// From a CD every medium file is read-only, and so is each copy at first:
// the staged copies are made writable, and a partial one is still removed.
TEST_F(StageInstallerTest, CopiesFromACdAreWritableAndRemovable) {
  const std::wstring medium[] = {L"D:\\autorun.inf",
                                 L"D:\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini",
                                 L"D:\\SetupZRT.exe", L"D:\\data\\ZRTinstall.exe"};
  for (const auto& file : medium) system.SetReadOnly(file);
  const std::wstring installer(kStagedInstaller.begin(), kStagedInstaller.end());
  system.FailOn("CopyOver", installer, 112);
  EXPECT_FALSE(Run());
  for (const auto& staged : {kStagedAutorun, kStagedIni, kStagedLauncher}) {
    SCOPED_TRACE(staged);
    const std::wstring path(staged.begin(), staged.end());
    EXPECT_TRUE(system.FileExists(path));
    EXPECT_FALSE(system.IsReadOnly(path));
  }
  EXPECT_FALSE(system.FileExists(installer)) << "partial read-only copy left";
  for (const auto& file : medium) EXPECT_TRUE(system.IsReadOnly(file)) << "medium changed";
}

// A partial copy that cannot be removed stops the phase before the shell
// could start what is left of it.
TEST_F(StageInstallerTest, PartialInstallerThatCannotBeRemovedIsNeverStarted) {
  const std::wstring installer(kStagedInstaller.begin(), kStagedInstaller.end());
  system.FailOn("CopyOver", installer, 112);
  system.FailOn("RemoveFile", installer, 5);
  const Staged staged = StageWithLog(system);
  EXPECT_FALSE(staged.went_on);
  const Lines lines = LogLines();
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            Concat({NotCopied(kStagedInstaller, 112),
                    {"InitInstance: DeleteFile() has failed, error=5."}}));
  EXPECT_EQ(system.shell_executes.size(), 0u);
  EXPECT_EQ(staged.com_depth, 0);
}

// The installer's exit code is logged after the success line; every ending
// still counts as success. After a failed wait the installer may still run:
// its exit code would read 259, so the wait's failure is logged instead.
TEST_F(StageInstallerTest, InstallerExitCodeIsLogged) {
  const struct {
    uint32_t code;
    const char* failing;
    std::string line;
  } cases[] = {
      {0, nullptr, "InitInstance: ZRTinstall.exe exit code = 0"},
      {1603, nullptr, "InitInstance: ZRTinstall.exe exit code = 1603"},
      {0xC0000005u, nullptr, "InitInstance: ZRTinstall.exe exit code = 3221225477"},
      {0, "ProcessExitCode", "InitInstance: GetExitCodeProcess() has failed, error=6."},
      {0, "WaitAnswering",
       "InitInstance: MsgWaitForMultipleObjects() has failed, error=6."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    fake.installer_exit_code = c.code;
    if (c.failing != nullptr) fake.Fail(c.failing, 6);
    EXPECT_TRUE(StageWithLog(fake).went_on);
    const Lines lines = LogLinesOf(fake);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"InitInstance: ZRTinstall.exe returned successfully", c.line}));
    EXPECT_EQ(fake.open_handles, 0);
  }
}

// Failures before anything is copied: the sequence stops with one line.
TEST_F(StageInstallerTest, EarlyFailuresStopBeforeCopying) {
  // Temporary directories (their backslash included) at the lower limits:
  // GetTempFileNameW takes MAX_PATH-14 units, CreateDirectoryW MAX_PATH-12
  // with the terminator, so the staging folder (11 units more) at most 247.
  const std::string temp246 = "C:\\" + std::string(242, 't') + "\\";
  const std::string temp247 = "C:\\" + std::string(243, 't') + "\\";
  const std::string temp237 = "C:\\" + std::string(233, 't') + "\\";
  const struct {
    const char* name;
    const char* failing;  // null: the temporary directory decides
    uint32_t error;
    std::string temp_path;
    Lines lines;
  } cases[] = {
      {"no temporary directory", "TempPath", 5, "C:\\Temp\\",
       {"InitInstance: GetTempPath() has failed, error=5."}},
      {"no temporary name", "TempFileName", 80, "C:\\Temp\\",
       {"InitInstance: GetTempFileName() has failed, error=80."}},
      {"a folder of the name already there", "CreateHeldFolder", 183, "C:\\Temp\\",
       {TempFileNamed(), "InitInstance: CreateDirectory() has failed, error=183."}},
      {"temporary directory of 247 units", nullptr, 0, temp247,
       {"InitInstance: GetTempFileName() has failed, error=111."}},
      {"temporary directory of 246 units", nullptr, 0, temp246,
       {TempFileNamed(temp246 + kStagingName),
        "InitInstance: CreateDirectory() has failed, error=3."}},
      {"temporary directory of 237 units", nullptr, 0, temp237,
       {TempFileNamed(temp237 + kStagingName),
        "InitInstance: CreateDirectory() has failed, error=3."}},
      // Without the account's SID the folder's access list cannot be built,
      // and without it the folder is not made (1008: the token is missing).
      {"no account SID", "UserSid", 1008, "C:\\Temp\\",
       {TempFileNamed(), "InitInstance: CreateDirectory() has failed, error=1008."}},
      // Whose the folder is cannot be read through the hold.
      {"the folder's owner unreadable", "HeldFolderFacts", 5, "C:\\Temp\\",
       {TempFileNamed(), "InitInstance: GetSecurityInfo() has failed, error=5."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    ASSERT_EQ(OpenLog(fake), 0);  // in C:\Temp, before a long directory is set
    fake.temp_path.assign(c.temp_path.begin(), c.temp_path.end());
    fake.AddDirectory(fake.temp_path);
    if (c.failing != nullptr) fake.Fail(c.failing, c.error);
    EXPECT_FALSE(StageWithLog(fake).went_on);
    EXPECT_EQ(Joined(LogLinesOf(fake)), Joined(c.lines));
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "CopyOver"), 0);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "ComInitialize"), 0);
    EXPECT_EQ(fake.shell_executes.size(), 0u);
  }
}

// In a temporary directory that every user may write to (C:\Windows\Temp,
// where a launcher run as SYSTEM stages), a folder made with default security
// would let them add a DLL beside the installer. The staging folder takes no
// entry from there: full control for SYSTEM, the Administrators and the
// account that runs the launcher, for the folder and all in it; its data
// folder inherits exactly that.
TEST_F(StageInstallerTest, StagingFolderIsPrivateInASharedTemp) {
  system.SetSecurity(L"C:\\Temp",
                     L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x100006;;;BU)(A;OICIIO;FA;;;CO)");
  ASSERT_TRUE(Run());
  using Entry = platform::FakePlatform::AccessEntry;
  const std::wstring& user = system.user_sid;
  const auto staging = system.Security(kStagingWide);
  EXPECT_TRUE(staging.is_protected);
  EXPECT_EQ(staging.entries, (std::vector<Entry>{{L"OICI", L"FA", L"SY"},
                                                 {L"OICI", L"FA", L"BA"},
                                                 {L"OICI", L"FA", user}}));
  const auto data = system.Security(kStagingWide + L"\\data");
  EXPECT_FALSE(data.is_protected);
  EXPECT_EQ(data.entries, (std::vector<Entry>{{L"OICIID", L"FA", L"SY"},
                                              {L"OICIID", L"FA", L"BA"},
                                              {L"OICIID", L"FA", user}}));
}

TEST_F(StageInstallerTest, TempPathAboveTheBufferIsAFailure) {
  ASSERT_EQ(OpenLog(system), 0);  // in C:\Temp, before the long directory is set
  system.temp_path = L"C:\\" + std::wstring(4100, L't') + L"\\";
  EXPECT_FALSE(Run());
  // GetTempPathW sets no error then; the launcher tells what happened: 122,
  // the buffer is too small.
  EXPECT_EQ(LogLines(), Lines{"InitInstance: GetTempPath() has failed, error=122."});
}

// Someone puts a folder of their own at the staging name between the
// deletion of the temporary file and the creation, with a DLL of their
// choice inside: the creation fails (183) and nothing is copied or started.
// A folder that passes for the run's own (one of the Administrators, the
// default owner of an elevated administrator's folders, with a private list;
// an earlier one of this account) is refused alike.
TEST_F(StageInstallerTest, StagingFolderThatAlreadyExistsIsNotUsed) {
  const std::wstring staging = kStagingWide;
  const std::wstring private_list = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" +
                                    platform::FakePlatform().user_sid + L")";
  const struct {
    const char* name;
    std::wstring owner;  // empty: this account's user
    std::wstring security;
  } cases[] = {
      {"a folder of another account", L"S-1-5-21-3623811015-3361044348-30300820-1020",
       L"D:(A;OICI;FA;;;WD)"},
      {"a folder of the Administrators with a private list", L"S-1-5-32-544", private_list},
      {"an earlier private folder of this account", L"", private_list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    fake.before_call = [&](platform::FakePlatform& self, const std::string& call) {
      if (call != "CreateHeldFolder") return;
      self.MakeDirectory(staging.c_str(), c.security.c_str());
      if (!c.owner.empty()) self.SetOwner(staging, c.owner);
      self.AddFile(staging + L"\\data\\version.dll", "MZ planted");
    };
    const Staged staged = StageWithLog(fake);
    EXPECT_FALSE(staged.went_on);
    EXPECT_EQ(staged.com_depth, 0);
    EXPECT_EQ(Joined(LogLinesOf(fake)),
              Joined({TempFileNamed(), "InitInstance: CreateDirectory() has failed, error=183."}));
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "CopyOver"), 0);
    EXPECT_EQ(fake.shell_executes.size(), 0u);
  }
}

// Someone who may rename entries of the temporary directory (the right to
// delete children, given on some shared folders) tries before every call of
// the launcher to rename the staging folder and put a folder of their own at
// its name. Made and held by one call, the folder is never there unheld:
// every rename is refused (32), and the installer runs from the run's own
// folder.
TEST_F(StageInstallerTest, StagingFolderCannotBeSwapped) {
  const std::wstring staging = kStagingWide;
  system.SetSecurity(L"C:\\Temp", L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)");
  int attempts = 0, renamed = 0;
  system.before_call = [&](platform::FakePlatform& self, const std::string&) {
    if (!self.DirectoryExists(staging)) return;
    ++attempts;
    if (!self.MoveFolder(staging, staging + L"-" + std::to_wstring(attempts))) {
      EXPECT_EQ(self.LastError(), 32u);
      return;
    }
    ++renamed;
    self.MakeDirectory(staging.c_str(), nullptr);
    self.AddFile(staging + L"\\data\\version.dll", "MZ planted");
  };
  EXPECT_TRUE(Run());
  EXPECT_GT(attempts, 10);
  EXPECT_EQ(renamed, 0) << "the staging folder was renamed";
  ASSERT_EQ(system.shell_executes.size(), 1u);
  EXPECT_EQ(system.FileContent(kStagingWide + L"\\data\\ZRTinstall.exe"), "MZ installer");
  EXPECT_FALSE(system.FileExists(kStagingWide + L"\\data\\version.dll"));
}

// The check through the hold is a second line of defence: a folder whose
// owner or access list are not those the run gave it (changed by someone who
// may take ownership or write its list) stops the run before anything is
// copied, as if another's folder had been at the name.
TEST_F(StageInstallerTest, StagingFolderNotOfThisRunStopsTheRun) {
  const std::wstring staging = kStagingWide;
  const struct {
    const char* name;
    std::wstring owner;     // empty: unchanged
    std::wstring security;  // empty: unchanged
  } cases[] = {
      // The launcher's own list, but not its owner.
      {"owned by another account", L"S-1-5-21-3623811015-3361044348-30300820-1020", L""},
      {"an inherited entry", L"", L"D:P(A;OICI;FA;;;SY)(A;OICIID;FA;;;BA)"},
      {"an entry for everyone", L"", L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)"},
      {"an entry for another account", L"",
       L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;S-1-5-21-3623811015-3361044348-30300820-1020)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    fake.before_call = [&](platform::FakePlatform& self, const std::string& call) {
      if (call != "HeldFolderFacts") return;
      if (!c.owner.empty()) self.SetOwner(staging, c.owner);
      if (!c.security.empty()) self.SetSecurity(staging, c.security);
    };
    EXPECT_FALSE(StageWithLog(fake).went_on);
    EXPECT_EQ(Joined(LogLinesOf(fake)),
              Joined({TempFileNamed(), "InitInstance: CreateDirectory() has failed, error=183."}));
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "CopyOver"), 0);
    EXPECT_EQ(fake.shell_executes.size(), 0u);
  }
}

// A Data folder already inside the folder this run has just made was put
// there by someone else, with what they chose beside it: the run stops
// before the installer is copied or started.
TEST_F(StageInstallerTest, DataFolderAlreadyThereStopsTheRun) {
  system.before_call = [](platform::FakePlatform& self, const std::string& call) {
    if (call == "MakeDirectory") self.AddFile(kStagingWide + L"\\data\\version.dll", "MZ");
  };
  const Staged staged = StageWithLog(system);
  EXPECT_FALSE(staged.went_on);
  EXPECT_EQ(staged.com_depth, 0);
  EXPECT_EQ(Joined(LogLines()),
            Joined(Concat({StagingFolder(), Created(kStagedAutorun), Created(kStagedIni),
                           Created(kStagedLauncher),
                           {"InitInstance: CreateDirectory() has failed, error=183."}})));
  EXPECT_FALSE(system.FileExists(kStagingWide + L"\\data\\ZRTinstall.exe"));
  EXPECT_EQ(system.shell_executes.size(), 0u);
}

// Messages that other programs send to the launcher's window while it waits
// (an installer's broadcast) are answered, those that came during the start
// (and may have been seen there) as well as those that come once the wait
// has begun: their sender, the installer, waits for the answer.
TEST_F(StageInstallerTest, WaitAnswersSentMessages) {
  const struct {
    const char* name;
    unsigned during_start;
    unsigned during_wait;
  } cases[] = {
      {"none", 0, 0},
      {"sent during the start", 1, 0},
      {"sent once the wait has begun", 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    fake.on_shell_execute = [&](platform::FakePlatform& self) { self.sent_messages = c.during_start; };
    fake.before_call = [&](platform::FakePlatform& self, const std::string& call) {
      if (call == "WaitAnswering process") self.sent_messages += c.during_wait;
    };
    EXPECT_TRUE(StageWithLog(fake).went_on);
    EXPECT_EQ(fake.answered_messages, c.during_start + c.during_wait);
    EXPECT_EQ(fake.sent_messages, 0u) << "a sender still waits for its answer";
    EXPECT_EQ(Joined(LogLinesOf(fake)), Joined(StagingLines()));
  }
}

// Whether a volume keeps owners and access lists its flags say
// (FILE_PERSISTENT_ACLS); what the owner and the list of a folder there read
// as is not documented. On a volume without them (FAT, exFAT) the staging
// folder and the log are used whatever they read as, the hold alone keeping
// the folder in place; on one with them, a folder that is not the run's own
// still stops the run.
TEST_F(StageInstallerTest, VolumesWithAndWithoutAccessLists) {
  const std::wstring staging = kStagingWide;
  const std::wstring other = L"S-1-5-21-3623811015-3361044348-30300820-1020";
  const struct {
    const char* name;
    bool persistent_acls;
    std::wstring owner;     // empty: as made
    std::wstring security;  // empty: as made
    bool goes_on;
  } cases[] = {
      {"FAT, as made", false, L"", L"", true},
      {"FAT, owner Everyone and a list for everyone", false, L"S-1-1-0", L"D:(A;OICI;FA;;;WD)",
       true},
      {"FAT, another account's", false, other, L"", true},
      {"NTFS, as made", true, L"", L"", true},
      {"NTFS, another account's", true, other, L"", false},
      {"NTFS, owner Everyone", true, L"S-1-1-0", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    fake.persistent_acls = c.persistent_acls;
    fake.before_call = [&](platform::FakePlatform& self, const std::string& call) {
      if (call != "HeldFolderFacts") return;
      if (!c.owner.empty()) self.SetOwner(staging, c.owner);
      if (!c.security.empty()) self.SetSecurity(staging, c.security);
    };
    EXPECT_EQ(StageWithLog(fake).went_on, c.goes_on);
    EXPECT_EQ(Joined(LogLinesOf(fake)),
              Joined(c.goes_on ? StagingLines()
                               : Lines{TempFileNamed(),
                                       "InitInstance: CreateDirectory() has failed, error=183."}));
    EXPECT_EQ(fake.shell_executes.size(), c.goes_on ? 1u : 0u);
  }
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
      // The shell sets no error then; the launcher names the missing handle.
      {"no process handle", "ShellStartNoProcess", 0, "The handle is invalid."},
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
    const Staged staged = StageWithLog(fake);
    EXPECT_FALSE(staged.went_on);
    EXPECT_EQ(staged.com_depth, 0) << "closed by the phase itself";
    EXPECT_EQ(staged.log_closed, 1) << "the log is closed by the phase itself";
    const Lines lines = LogLinesOf(fake);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(Lines(lines.end() - 2, lines.end()),
              (Lines{"InitInstance: ShellExecuteEx error=" + c.reason,
                     "InitInstance: ZRTinstall.exe ends unexpectedly"}));
    auto from = std::find(fake.calls.begin(), fake.calls.end(), "ShellStart");
    std::vector<std::string> released(from + 1, fake.calls.end());
    std::vector<std::string> expected = {"SystemMessage", "FreeSystemMessage",
                                         "ComUninitialize", "CloseLogFile", "ReleaseFolder"};
    if (c.reason.empty()) expected.erase(expected.begin() + 1);  // nothing to free
    EXPECT_EQ(released, expected);
    EXPECT_EQ(fake.open_handles, 0);
  }
}

// A virus scanner holds the staged installer with no sharing right after
// its copy: while a start could not open it for that reason (32, 33), the
// launcher looks again every 200 ms for at most 30 s, then starts it as
// before; any other answer goes straight to the start. The fake's clock
// moves only while the launcher pauses.
TEST_F(StageInstallerTest, InstallerHeldByAnotherProgram) {
  const std::wstring installer = kStagingWide + L"\\data\\ZRTinstall.exe";
  const std::string held = "InitInstance: another program holds ZRTinstall.exe, error=";
  const std::string waiting = "; waiting up to 30 s.";
  const Lines shell_refused = {
      "InitInstance: ShellExecuteEx error=The process cannot access the file because it is "
      "being used by another process.",
      "InitInstance: ZRTinstall.exe ends unexpectedly"};
  const struct {
    const char* name;
    uint32_t release_at;  // fake milliseconds of waiting; 0: never held
    uint32_t probe_error;  // scripted for every look: a lock or another reason
    uint32_t first_tick;
    Lines wait_lines;
    size_t pauses;
    const Lines& ending;
  } cases[] = {
      {"free at once", 0, 0, 0, {}, 0, kInstallerRan},
      {"held, then free", 3000, 0, 0,
       {held + "32" + waiting, "InitInstance: ZRTinstall.exe is no longer held, after 3000 ms."},
       15, kInstallerRan},
      // The tick count wraps during the wait.
      {"held, then free across the tick count's wrap", 3000, 0, 0xFFFFF000u,
       {held + "32" + waiting, "InitInstance: ZRTinstall.exe is no longer held, after 3000 ms."},
       15, kInstallerRan},
      {"held past the bound", UINT32_MAX, 0, 0,
       {held + "32" + waiting,
        "InitInstance: ZRTinstall.exe is still held after 30000 ms; starting it all the same."},
       150, shell_refused},
      // 33, which Windows documents for reads and writes of a locked range
      // but never for an open, is taken as held all the same; the fake's
      // start does not see it.
      {"locked past the bound", 0, 33, 0,
       {held + "33" + waiting,
        "InitInstance: ZRTinstall.exe is still held after 30000 ms; starting it all the same."},
       150, kInstallerRan},
      {"access denied", 0, 5, 0, {}, 0, kInstallerRan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    fake.ticks = c.first_tick;
    // Held from right after the installer's copy (the last copy's
    // attribute clean-up); let go during the pause after which |release_at|
    // milliseconds have passed.
    fake.before_call = [&](platform::FakePlatform& self, const std::string& call) {
      if (call == "ClearReadOnly" && c.release_at != 0 && self.FileExists(installer)) {
        self.HoldOpen(installer);
      }
      if (call == "WaitAnswering" && self.ticks - c.first_tick + kHeldInstallerPollMs >= c.release_at) {
        self.ReleaseHold(installer);
      }
    };
    if (c.probe_error != 0) fake.FailOn("ProbeForStart", installer, c.probe_error);
    EXPECT_EQ(StageWithLog(fake).went_on, &c.ending == &kInstallerRan);
    const Lines lines = LogLinesOf(fake);
    EXPECT_EQ(Joined(lines), Joined(Concat({StagingLines("", 0, {}), c.wait_lines, c.ending})));
    EXPECT_EQ(static_cast<size_t>(
                  std::count(fake.calls.begin(), fake.calls.end(), "WaitAnswering")),
              c.pauses);
    // The wait comes right before the start.
    auto start = std::find(fake.calls.begin(), fake.calls.end(), "ShellStart");
    ASSERT_NE(start, fake.calls.end());
    EXPECT_EQ(*(start - 1), "ProbeForStart");
    EXPECT_EQ(fake.open_handles, 0);
  }
}

// Each look at the held installer takes time of its own (a slow share, a
// busy scanner), so the bound is read from the clock, and the last pause is
// cut to what is left of it: here each look takes 70 ms, so the looks come
// every 270 ms and the last pause is 30 ms.
TEST_F(StageInstallerTest, HeldInstallerWaitKeepsToTheClock) {
  const std::wstring installer = kStagingWide + L"\\data\\ZRTinstall.exe";
  system.probe_ms = 70;
  system.before_call = [&](platform::FakePlatform& self, const std::string& call) {
    if (call == "ClearReadOnly" && self.FileExists(installer)) self.HoldOpen(installer);
  };
  std::vector<uint32_t> pauses;
  system.before_call = [&, hold = system.before_call](platform::FakePlatform& self,
                                                      const std::string& call) {
    hold(self, call);
    if (call == "WaitAnswering") pauses.push_back(self.ticks);
  };
  EXPECT_FALSE(Run());
  const Lines lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3],
            "InitInstance: ZRTinstall.exe is still held after 30070 ms; starting it all the same.");
  // 111 looks of 270 ms, then one pause of 30 ms and the last look.
  EXPECT_EQ(pauses.size(), 112u);
}

// A held installer that goes away meanwhile (a scanner's quarantine) is no
// longer held: the start comes at once and fails as for a missing file.
TEST_F(StageInstallerTest, HeldInstallerThatDisappearsIsStartedAtOnce) {
  const std::wstring installer = kStagingWide + L"\\data\\ZRTinstall.exe";
  system.before_call = [&](platform::FakePlatform& self, const std::string& call) {
    if (call == "ClearReadOnly" && self.FileExists(installer)) self.HoldOpen(installer);
    if (call == "WaitAnswering" && self.ticks == 400) {
      self.ReleaseHold(installer);
      self.Unlink(installer.c_str());
    }
  };
  EXPECT_FALSE(Run());
  EXPECT_EQ(Joined(LogLines()),
            Joined(Concat({StagingLines("", 0, {}),
                           {"InitInstance: another program holds ZRTinstall.exe, error=32; "
                            "waiting up to 30 s.",
                            "InitInstance: ZRTinstall.exe is no longer held, after 600 ms."},
                           kInstallerMissing})));
}

// On a window station that no one sees (a service's session, a deployment's
// run as SYSTEM) the shell's error box could be closed by no one, and the
// start would never return: there the start asks for no box, and the failure
// goes to the log alone. Where someone can see it, the box stays.
TEST_F(StageInstallerTest, ErrorBoxOnlyWhereSomeoneSeesIt) {
  for (const bool visible : {true, false}) {
    SCOPED_TRACE(visible ? "visible" : "not visible");
    platform::FakePlatform fake;
    ::AddMedium(fake);
    fake.Unlink(L"D:\\data\\ZRTinstall.exe");
    fake.window_station_visible = visible;
    EXPECT_FALSE(StageWithLog(fake).went_on);
    ASSERT_EQ(fake.shell_executes.size(), 1u);
    EXPECT_EQ(fake.shell_executes[0].error_box, visible);
    EXPECT_FALSE(fake.invisible_box) << "a box that no one can close";
    EXPECT_EQ(Joined(LogLinesOf(fake)), Joined(StagingLines(kStagedInstaller, 2,
                                                            kInstallerMissing)));
  }
}

// Every form of temporary directory that Windows takes: each names the same
// folder as the drive path, and the run stages and logs in it.
TEST_F(StageInstallerTest, TemporaryDirectoryPathForms) {
  const struct {
    std::wstring temp;
    std::wstring folder;  // the temporary directory's drive or share form
  } cases[] = {
      {L"C:\\Temp\\", L"C:\\Temp"},
      {L"\\\\?\\C:\\Temp\\", L"C:\\Temp"},
      {L"\\\\.\\C:\\Temp\\", L"C:\\Temp"},
      {L"\\\\server\\share\\Temp\\", L"\\\\server\\share\\Temp"},
      {L"\\\\?\\UNC\\server\\share\\Temp\\", L"\\\\server\\share\\Temp"},
  };
  for (const auto& c : cases) {
    const std::string temp(c.temp.begin(), c.temp.end());
    SCOPED_TRACE(temp);
    platform::FakePlatform fake;
    ::AddMedium(fake);
    fake.AddDirectory(c.folder);
    fake.temp_path = c.temp;
    ASSERT_TRUE(StageWithLog(fake).went_on);
    const std::string staging = temp + kStagingName;
    const std::string text = fake.FileContent(c.folder + L"\\" + kLogFileName);
    EXPECT_NE(text.find("InitInstance: create temp folder = \"" + staging + "\"."),
              std::string::npos)
        << text;
    EXPECT_EQ(fake.FileContent(c.folder + L"\\" + Wide(kStagingName) + L"\\data\\ZRTinstall.exe"),
              "MZ installer");
  }
}

// The longest SID there is (SECURITY_MAX_SID_SIZE: 15 subauthorities, an
// authority above 32 bits, written in hex) still fits both access lists.
TEST_F(StageInstallerTest, LongestSidFitsTheAccessLists) {
  std::wstring sid = L"S-1-0xFFFFFFFFFFFF";
  for (int i = 0; i < 15; ++i) sid += L"-4294967295";
  ASSERT_EQ(sid.size() + 1, 184u);
  system.user_sid = sid;
  ASSERT_TRUE(Run());
  EXPECT_EQ(system.Security(kStagingWide).entries.back().sid, sid);
  EXPECT_EQ(system.Security(kFakeLogPath).entries.back().sid, sid);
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

const std::wstring kIni = L"{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini";
const std::wstring kInstaller = L"data\\ZRTinstall.exe";
// Without long-path support a file path holds at most MAX_PATH (260) units,
// the terminator included.
constexpr size_t kLongestFilePath = 259;
// Longest staging folders under which the .ini, and the installer, still fit.
const size_t kLongestForIni = kLongestFilePath - (1 + kIni.size());              // 216
const size_t kLongestForInstaller = kLongestFilePath - (1 + kInstaller.size());  // 239
// CreateDirectoryW takes MAX_PATH-12 units, the terminator included.
constexpr size_t kLongestFolder = 247;
const std::string kTooLongFor4096 =
    "InitInstance: CopyFile() has failed, the path does not fit in 4096 units.";

// The staging folder's length decides which copies succeed. Below 4096 units
// it is Windows' path limit: a file over it is not copied (error 3), and the
// run goes on. A path over the launcher's 4096-unit buffers stops the phase
// instead of being cut.
TEST_F(StageInstallerTest, OverlongStagingPaths) {
  const struct {
    size_t staging_units;  // GetTempFileName's result: the temporary directory, 11 more
    bool path_limit;
    std::vector<std::wstring> staged;      // left in the staging folder, sorted
    std::vector<std::wstring> not_copied;  // logged as failed with 3
    std::string last_line;
    size_t copies;
  } cases[] = {
      // Temporary directories of 205 and 206 units.
      {kLongestForIni, true, {L"SetupZRT.exe", L"autorun.inf", kInstaller, kIni}, {},
       "InitInstance: ZRTinstall.exe exit code = 0", 4},
      {kLongestForIni + 1, true, {L"SetupZRT.exe", L"autorun.inf", kInstaller}, {kIni},
       "InitInstance: ZRTinstall.exe exit code = 0", 4},
      // 228 and 229 units: above 224 no log opens there, so the fake's record
      // tells what happened.
      {kLongestForInstaller, true, {L"SetupZRT.exe", L"autorun.inf", kInstaller}, {kIni},
       "InitInstance: ZRTinstall.exe exit code = 0", 4},
      {kLongestForInstaller + 1, true, {L"SetupZRT.exe", L"autorun.inf"}, {kIni, kInstaller},
       "InitInstance: ZRTinstall.exe ends unexpectedly", 4},
      // 236 units: the longest staging folder; only autorun.inf fits under it,
      // and the Data folder does not.
      {kLongestFolder, true, {L"autorun.inf"}, {kIni, L"SetupZRT.exe", kInstaller},
       "InitInstance: ZRTinstall.exe ends unexpectedly", 4},
      // The .ini's destination, the longest, then takes exactly 4095 units.
      {4052, false, {L"SetupZRT.exe", L"autorun.inf", kInstaller, kIni}, {},
       "InitInstance: ZRTinstall.exe exit code = 0", 4},
      {4053, false, {L"autorun.inf"}, {}, kTooLongFor4096, 1},
      {4084, false, {}, {}, kTooLongFor4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.staging_units);
    platform::FakePlatform fake;
    fake.path_limit = c.path_limit;
    ::AddMedium(fake);
    ASSERT_EQ(OpenLog(fake), 0);  // in C:\Temp, before the long directory is set
    fake.temp_path = L"C:\\" + std::wstring(c.staging_units - 11 - 4, L't') + L"\\";
    fake.AddDirectory(fake.temp_path);
    const std::wstring staging = fake.temp_path + Wide(kStagingName);
    ASSERT_EQ(staging.size(), c.staging_units);
    const Staged staged = StageWithLog(fake);
    EXPECT_EQ(staged.went_on, c.last_line == "InitInstance: ZRTinstall.exe exit code = 0");
    const Lines lines = LogLinesOf(fake);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line);
    for (const std::wstring& name : c.not_copied) {
      const std::wstring path = staging + L"\\" + name;
      const Lines failure = NotCopied(std::string(path.begin(), path.end()), 3);
      EXPECT_NE(std::search(lines.begin(), lines.end(), failure.begin(), failure.end()),
                lines.end())
          << "no failure logged for " << std::string(name.begin(), name.end());
    }
    EXPECT_EQ(StagedFiles(fake, staging), c.staged);
    EXPECT_EQ(static_cast<size_t>(std::count(fake.calls.begin(), fake.calls.end(), "CopyOver")),
              c.copies);
    // Every copy attempted means the shell was asked, even for a file too long.
    EXPECT_EQ(fake.shell_executes.size(), c.copies == 4 ? 1u : 0u);
    // Open for the notifier's phase only when the phase goes on.
    EXPECT_EQ(staged.com_depth, staged.went_on ? 1 : 0);
  }
}

}  // namespace
