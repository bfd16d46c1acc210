#include <cstring>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "tests/host/test_support.h"

namespace {

const std::string kEndsUnexpectedly = "InitInstance: ZrtNotifier.exe ends unexpectedly";

// Starts the phase as it runs after the installer: the staging folder is the
// current directory and the apartment is open.
struct NotifierRun {
  bool went_on;
  Lines lines;
  // Outlives the phase, so a test can prepare it before RunPhase and inspect it afterwards.
  platform::FakePlatform fake;
};

void RunPhase(NotifierRun& run) {
  auto& fake = run.fake;
  fake.AddDirectory(kStagingWide);
  fake.current_directory = kStagingWide;
  ASSERT_EQ(OpenLog(fake), 0);
  {
    ComApartment com(fake);
    com.Open();
    run.went_on = StartNotifier(fake, com);
    EXPECT_EQ(fake.com_depth, 0) << "the phase closes the apartment on every path";
  }
  CloseLog(fake);
  run.lines = LogLinesOf(fake);
}

TEST(StartNotifier, StartsTheRecordedProgram) {
  const struct {
    const wchar_t* directory;
    Lines lines;
    std::wstring application;
  } cases[] = {
      {L"C:\\Program Files\\Product",
       Concat({NotifierFound("C:\\Program Files\\Product", 24), {kNotifierLaunched}}),
       L"C:\\Program Files\\Product\\ZrtNotifier.exe"},
      // The name is appended with a backslash of its own.
      {L"C:\\Product\\", Concat({NotifierFound("C:\\Product\\", 11), {kNotifierLaunched}}),
       L"C:\\Product\\\\ZrtNotifier.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.directory)));
    NotifierRun run;
    run.fake.SetValue(L"SetupDirectory", c.directory);
    run.fake.AddFile(c.application, "MZ notifier");
    RunPhase(run);
    EXPECT_TRUE(run.went_on);
    EXPECT_EQ(Joined(run.lines), Joined(c.lines));
    ASSERT_EQ(run.fake.started.size(), 1u);
    EXPECT_EQ(run.fake.started[0].application, c.application);
    EXPECT_EQ(run.fake.started[0].command_line, L"\"" + c.application + L"\"");
    EXPECT_EQ(run.fake.started[0].current_directory, kStagingWide);
    // Both handles closed, process first, then the apartment.
    auto from = std::find(run.fake.calls.begin(), run.fake.calls.end(), "StartProcess");
    EXPECT_EQ(std::vector<std::string>(from + 1, run.fake.calls.end()),
              (std::vector<std::string>{"CloseProcessHandle process",
                                        "CloseProcessHandle thread", "ComUninitialize",
                                        "CloseLogFile"}));
    EXPECT_EQ(run.fake.open_handles, 0);
  }
}

TEST(StartNotifier, LongestRecordedDirectoryStillFits) {
  // A read takes at most 4096 bytes: 4096 / sizeof(wchar_t) units without NUL.
  const std::wstring directory = L"C:\\" + std::wstring(4096 / sizeof(wchar_t) - 3, L'd');
  NotifierRun run;
  std::vector<uint8_t> bytes(4096);
  // The string fills the value exactly: with a 4-byte wchar_t, 3 + 1021 = 1024 units, or 4096
  // bytes.
  std::memcpy(bytes.data(), directory.data(), bytes.size());  // no terminator
  run.fake.SetValueBytes(L"SetupDirectory", bytes);
  run.fake.AddFile(directory + L"\\ZrtNotifier.exe");
  RunPhase(run);
  EXPECT_TRUE(run.went_on);
  ASSERT_EQ(run.fake.started.size(), 1u);
  EXPECT_EQ(run.fake.started[0].application, directory + L"\\ZrtNotifier.exe");
}

// Without a usable directory nothing is started, not even a program planted
// at the root of the current drive.
TEST(StartNotifier, NoRecordedDirectoryStartsNothing) {
  const struct {
    const char* name;
    bool key_exists;
    // nullptr leaves the value unset, while an empty string records an empty value; the two log
    // differently.
    const wchar_t* directory;
    Lines lines;
  } cases[] = {
      {"value missing", true, nullptr,
       {"InitInstance: registry value SetupDirectory not found, error = 2", kEndsUnexpectedly}},
      {"value empty", true, L"",
       {"InitInstance: registry value SetupDirectory = ", kEndsUnexpectedly}},
      {"no key", false, nullptr,
       {"InitInstance: registry key is not opened, error = 2",
        "InitInstance: registry value SetupDirectory not found, error = 6", kEndsUnexpectedly}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NotifierRun run;
    run.fake.product_key_exists = c.key_exists;
    if (c.directory != nullptr) run.fake.SetValue(L"SetupDirectory", c.directory);
    // An empty directory plus the appended name would give \ZrtNotifier.exe, which resolves to
    // this file because the current directory is on C:.
    run.fake.AddFile(L"C:\\ZrtNotifier.exe", "planted");
    RunPhase(run);
    EXPECT_FALSE(run.went_on);
    EXPECT_EQ(Joined(run.lines), Joined(c.lines));
    EXPECT_TRUE(run.fake.started.empty());
    auto from = std::find(run.fake.calls.begin(), run.fake.calls.end(), "ComUninitialize");
    // The search finds the first ComUninitialize, so this list also proves that the apartment's
    // destructor adds no second one.
    EXPECT_EQ(std::vector<std::string>(from, run.fake.calls.end()),
              (std::vector<std::string>{"ComUninitialize", "CloseLogFile"}));
  }
}

TEST(StartNotifier, ProgramThatCannotBeStarted) {
  NotifierRun run;
  run.fake.SetValue(L"SetupDirectory", L"C:\\Product");
  run.fake.AddDirectory(L"C:\\Product");  // the folder is there, the program is not
  RunPhase(run);
  EXPECT_FALSE(run.went_on);
  EXPECT_EQ(Joined(run.lines),
            Joined(Concat({NotifierFound("C:\\Product", 10),
                           {"InitInstance: CreateProcess failed, error=2", kEndsUnexpectedly}})));
  auto from = std::find(run.fake.calls.begin(), run.fake.calls.end(), "StartProcess");
  // No CloseProcessHandle follows, since a failed start yields no handles to close.
  EXPECT_EQ(std::vector<std::string>(from + 1, run.fake.calls.end()),
            (std::vector<std::string>{"ComUninitialize", "CloseLogFile"}));
}

}  // namespace
