// The fake's answers are what Microsoft documents for each call: the host
// tests of the launcher's failure paths mean only as much as these. The
// table of tests/platform is held against Windows' own answers under Wine
// too (platform_answers.exe).
#include <string>
#include <vector>

#include "tests/host/test_support.h"
#include "tests/platform/platform_answers.h"

namespace {

using answers::kLogList;
using platform::FakePlatform;

// The table's set-up on the fake.
class FakeStage : public answers::Stage {
 public:
  explicit FakeStage(FakePlatform& fake) : fake_(fake) {}
  void AddFile(const std::wstring& path) override { fake_.AddFile(path); }
  void AddDirectory(const std::wstring& path) override { fake_.AddDirectory(path); }
  void SetReadOnly(const std::wstring& path) override { fake_.SetReadOnly(path); }
  void HoldOpen(const std::wstring& path) override { fake_.HoldOpen(path); }
  void ReleaseHold(const std::wstring& path) override { fake_.ReleaseHold(path); }
  void AddHardLink(const std::wstring& name, const std::wstring& existing) override {
    fake_.AddHardLink(name, existing);
  }
  void AddSymbolicLink(const std::wstring& name, const std::wstring& target) override {
    fake_.AddSymbolicLink(name, target);
  }
  void NoPathLimit() override { fake_.path_limit = false; }

 private:
  FakePlatform& fake_;
};

// Every row with the fake's own code, also those that Wine cannot show.
TEST(FakePlatform, AnswersAsWindowsDocuments) {
  for (const answers::Row& row : answers::Rows()) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    FakeStage stage(fake);
    const answers::Answer answer =
        answers::Ask(fake, stage, row, [](const std::wstring& path) { return path; });
    EXPECT_EQ(answer.succeeded, row.error == 0);
    if (row.error != 0) EXPECT_EQ(answer.error, row.error);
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
