/*
 * Checks how version texts are read, compared and written back. ConvertStringToVersion answers
 * through a result code, an output version and a log line, so its tests run on a fake platform
 * with the log open; comparing and formatting need no platform. Major and minor must be present,
 * while a missing build or revision counts as 0.
 */
#include "version/product_version.h"

#include <string>

#include "tests/host/test_support.h"

namespace {

using VersionTest = LauncherTest;

struct ParseCase {
  // Not owned: rows built with c_str() need kCurrentVersionWide and quoted to outlive the table.
  const wchar_t* text;
  int expected;
  ProductVersion version;  // checked on success only
  std::string line;        // the parser's own log line
};

// A single quote mark, space or v before the major number is passed over, and reading stops at the
// first part without digits, so "1.2..3" gives 1.2.0.0. Numbers too large wrap instead of failing:
// major keeps 16 bits, 70000 - 65536 = 4464, and revision keeps 32 bits, so 4294967297 becomes 1.
TEST_F(VersionTest, ConvertStringToVersion) {
  // The form that ToString gives, so this row shows that a written version can be read back.
  const std::wstring quoted = L"\"" + kCurrentVersionWide + L"\"";
  const ParseCase cases[] = {
      {kCurrentVersionWide.c_str(), 0, CurrentProductVersion, VersionFound(kCurrentVersion)},
      {quoted.c_str(), 0, CurrentProductVersion, VersionFound(kCurrentVersion)},
      {L"v1.2", 0, {1, 2, 0, 0}, VersionFound("1.2.0.0")},
      {L" 1.2", 0, {1, 2, 0, 0}, VersionFound("1.2.0.0")},
      {L"1.2", 0, {1, 2, 0, 0}, VersionFound("1.2.0.0")},
      {L"1.2.a", 0, {1, 2, 0, 0}, VersionFound("1.2.0.0")},
      {L"1.2..3", 0, {1, 2, 0, 0}, VersionFound("1.2.0.0")},
      {L"1.2.3", 0, {1, 2, 3, 0}, VersionFound("1.2.3.0")},
      {L"1.2.3.x", 0, {1, 2, 3, 0}, VersionFound("1.2.3.0")},
      {L"1.2.3.4.5", 0, {1, 2, 3, 4}, VersionFound("1.2.3.4")},
      {L"1.2.3.4 beta", 0, {1, 2, 3, 4}, VersionFound("1.2.3.4")},
      {L"70000.1", 0, {4464, 1, 0, 0}, VersionFound("4464.1.0.0")},
      {L"1.65536.4294967296.4294967297", 0, {1, 0, 0, 1}, VersionFound("1.0.0.1")},
      {L"", 2, {}, kMajorMissing},
      {L"abc", 2, {}, kMajorMissing},
      {L".1.2", 2, {}, kMajorMissing},
      {L"v.1", 2, {}, kMajorMissing},
      {L"1", 3, {}, kMinorMissing},
      {L"1.", 3, {}, kMinorMissing},
      {L"1.a", 3, {}, kMinorMissing},
      {L"1..2", 3, {}, kMinorMissing},
      {L"1 .2", 3, {}, kMinorMissing},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text: "
                                      << ::testing::PrintToString(std::wstring(c.text)));
    platform::FakePlatform fake;
    ASSERT_EQ(OpenLog(fake), 0);
    // Nines make a build or revision that was left unset, instead of cleared to 0, fail the row.
    ProductVersion out{9, 9, 9, 9};
    int result = ConvertStringToVersion(fake, c.text, out);
    CloseLog(fake);

    const std::string log = fake.FileContent(kFakeLogPath);
    EXPECT_EQ(result, c.expected);
    // Compares the whole file, so a second entry from the parser would fail as well.
    EXPECT_EQ(log, std::string("08:15:42.007   ") + c.line + "\n");
    if (c.expected == 0) {
      EXPECT_EQ(out.major, c.version.major);
      EXPECT_EQ(out.minor, c.version.minor);
      EXPECT_EQ(out.build, c.version.build);
      EXPECT_EQ(out.revision, c.version.revision);
    }
  }
}

// Null differs from the other failures, which each log a line: here the code alone reports it.
TEST_F(VersionTest, NullTextIsCodeOneWithoutALogLine) {
  ASSERT_EQ(OpenLog(system), 0);
  ProductVersion out{9, 9, 9, 9};
  EXPECT_EQ(ConvertStringToVersion(system, nullptr, out), 1);
  EXPECT_EQ(out.major, 9) << "out is left untouched";
  EXPECT_EQ(system.FileContent(kFakeLogPath), "");
}

TEST(ProductVersion, IsNewerThan) {
  struct Case {
    ProductVersion left, right;
    bool newer;
  } const cases[] = {
      {{1, 2, 7, 56241}, {1, 2, 7, 56241}, false},
      {{1, 3, 0, 0}, {1, 2, 7, 56241}, true},
      {{1, 2, 7, 56242}, {1, 2, 7, 56241}, true},
      {{1, 2, 8, 0}, {1, 2, 7, 56241}, true},
      {{2, 0, 0, 0}, {1, 65535, 4294967295u, 4294967295u}, true},
      {{1, 2, 7, 0}, {1, 2, 7, 56241}, false},
      {{1, 2, 6, 4294967295u}, {1, 2, 7, 0}, false},
      {{0, 65535, 0, 0}, {1, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << (&c - cases));
    EXPECT_EQ(c.left.IsNewerThan(c.right), c.newer);
  }
}

TEST(ProductVersion, TextFormIsQuoted) {
  EXPECT_EQ(CurrentProductVersion.ToString(), L"\"" + kCurrentVersionWide + L"\"");
  EXPECT_EQ(ProductVersion{}.ToString(), L"\"0.0.0.0\"");
  EXPECT_EQ((ProductVersion{65535, 65535, 4294967295u, 4294967295u}.ToString()),
            L"\"65535.65535.4294967295.4294967295\"");
}

}  // namespace
