// SetupZRT-selftest.exe's verdicts that need no Windows call: the log's
// lines with the waits that a scanner causes, the log's access list, and a
// launcher that did nothing at all.
#include <gtest/gtest.h>

#include <string>

#include "selftest/log_lines.h"
#include "selftest/verdicts.h"

namespace {

using selftest::Lines;
using selftest::P;

// Table-driven checks feed made-up logs, owners, access lists and traces to the selftest's verdict
// functions and compare the text that comes back. Each verdict is an empty wide string when
// nothing is wrong and otherwise a message, so every table pairs its input with the message
// expected. The rows share the log lines below, which are what a launcher could have written,
// while the expected side uses patterns from the selftest headers. Narrow() turns a verdict into a
// plain string for gtest by cutting each character to a char, which keeps the text only while it
// is ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

const std::wstring kDirectory = P + L"GetCurrentDirectory() returned folder=C:\\t\\KES1.tmp";
// Error 32 is a sharing violation. The held pattern takes 33 as well, but not 5, as the rows on a
// lock violation and another error show.
const std::wstring kHeld =
    P + L"another program holds ZRTinstall.exe, error=32; waiting up to 30 s.";
// 1607 ms lies within the 30000 ms that a wait ending in release may report; the row with 30001 ms
// in this same sentence is refused.
const std::wstring kFree = P + L"ZRTinstall.exe is no longer held, after 1607 ms.";
// A real wait overshoots its bound a little, so the pattern takes 30000 ms or more, here 30012.
const std::wstring kStill =
    P + L"ZRTinstall.exe is still held after 30012 ms; starting it all the same.";
const std::wstring kReturned = P + L"ZRTinstall.exe returned successfully";
const std::wstring kExitCode = P + L"ZRTinstall.exe exit code = 0";
// The reason follows "error=" and must not be empty: the last row of the table leaves it out and
// differs at that line.
const std::wstring kSharing =
    P + L"ShellExecuteEx error=The process cannot access the file because it is being used by "
        L"another process.";
const std::wstring kEnds = P + L"ZRTinstall.exe ends unexpectedly";

// A staged installer's start where the machine's scanner may hold it: the
// wait's two lines are allowed there and nowhere else; held past the bound,
// a failed start is the machine's doing, any other ending a difference.
TEST(SelfTestVerdicts, TheWaitForAHeldInstaller) {
  const Lines may_be_held = {kDirectory, selftest::kMayBeHeldLine, kReturned, kExitCode};
  const Lines held = {kDirectory, selftest::kHeldLine, selftest::kNoLongerHeldLine, kReturned,
                      kExitCode};
  // The case itself holds the installer past the bound, so a failed start is the expected ending
  // and not the machine's doing.
  const Lines past = {kDirectory, selftest::kHeldLine, selftest::kStillHeldLine,
                      selftest::kFailedStartLine, selftest::kInstallerFailedLine};
  const struct {
    const char* name;
    Lines expected;
    Lines found;
    const char* differs;  // "" when the log is as expected
    // True only where an optional wait ran past the bound and the log then ends with the failed
    // start. One more line after it, or a start that succeeded, leaves it false, and so does a
    // hold that the expected lines spell out.
    bool held_past_the_bound;
  } cases[] = {
      {"not held", may_be_held, {kDirectory, kReturned, kExitCode}, "", false},
      {"held by the machine", may_be_held, {kDirectory, kHeld, kFree, kReturned, kExitCode}, "",
       false},
      {"held by the machine past the bound", may_be_held,
       {kDirectory, kHeld, kStill, kSharing, kEnds}, "", true},
      {"past the bound, then started all the same", may_be_held,
       {kDirectory, kHeld, kStill, kReturned, kExitCode}, "", false},
      {"past the bound, and the run goes on oddly", may_be_held,
       {kDirectory, kHeld, kStill, kSharing, kEnds, P + L"end"},
       "log line 4: expected \"InitInstance: ZRTinstall.exe returned successfully\"", false},
      {"the wait's first line alone", may_be_held, {kDirectory, kHeld, kReturned, kExitCode},
       "log line 3: expected \"InitInstance: ZRTinstall.exe is no longer held, after <up to "
       "30000> ms.\" or",
       false},
      {"the wait elsewhere", may_be_held, {kHeld, kFree, kDirectory, kReturned, kExitCode},
       "log line 1: expected \"InitInstance: GetCurrentDirectory()", false},
      {"a wait past the bound said to be within it", may_be_held,
       {kDirectory, kHeld, P + L"ZRTinstall.exe is no longer held, after 30001 ms.", kReturned,
        kExitCode},
       "log line 3:", false},
      {"the stand-in's hold", held, {kDirectory, kHeld, kFree, kReturned, kExitCode}, "", false},
      {"the stand-in's hold not waited for", held, {kDirectory, kReturned, kExitCode},
       "log line 2: expected \"InitInstance: another program holds ZRTinstall.exe, error=<32 or "
       "33>",
       false},
      {"a lock violation", held,
       {kDirectory, P + L"another program holds ZRTinstall.exe, error=33; waiting up to 30 s.",
        kFree, kReturned, kExitCode},
       "", false},
      {"another error", held,
       {kDirectory, P + L"another program holds ZRTinstall.exe, error=5; waiting up to 30 s.",
        kFree, kReturned, kExitCode},
       "log line 2:", false},
      {"held past the bound as the case holds it", past,
       {kDirectory, kHeld, kStill, kSharing, kEnds}, "", false},
      {"a wait without bound", past,
       {kDirectory, kHeld, P + L"ZRTinstall.exe is no longer held, after 40186 ms.", kReturned,
        kExitCode},
       "log line 3: expected \"InitInstance: ZRTinstall.exe is still held after <30000 or more> "
       "ms; starting it all the same.\", found \"InitInstance: ZRTinstall.exe is no longer held, "
       "after 40186 ms.\"",
       false},
      {"a start past the bound with no reason", past,
       {kDirectory, kHeld, kStill, P + L"ShellExecuteEx error=", kEnds}, "log line 4:", false},
  };
  for (const auto& c : cases) {
    const selftest::LogComparison compared = selftest::CompareLines(c.expected, c.found, {});
    // compare() over the length of c.differs tests for a prefix; a message shorter than that fails
    // too.
    EXPECT_EQ(Narrow(compared.differs).compare(0, std::string(c.differs).size(), c.differs), 0)
        << c.name << ": " << Narrow(compared.differs);
    // An empty prefix matches any message, so without this check a row that expects no difference
    // could not fail on one.
    EXPECT_EQ(compared.differs.empty(), std::string(c.differs).empty()) << c.name;
    EXPECT_EQ(compared.held_past_the_bound, c.held_past_the_bound) << c.name;
  }
}

// The log's owner and list, as SDDL text: on Windows exactly the launcher's
// protected list; under Wine, which reads back a list of its own making,
// nobody granted beyond the launcher's three.
TEST(SelfTestVerdicts, TheLogsAccessList) {
  const std::wstring user = L"S-1-5-21-1-2-3-1001";
  // P protects the list from inherited entries; the three entries give full access (FA) to SYSTEM
  // (SY), the Administrators (BA) and the user.
  const std::wstring wanted = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user + L")";
  // Either owner is accepted: the account itself, or the Administrators group (S-1-5-32-544),
  // which can own what an elevated administrator creates.
  const std::vector<std::wstring> owners = {user, L"S-1-5-32-544"};
  const struct {
    const char* name;
    std::wstring owner;
    std::wstring found;
    // When true, a missing P flag or a missing entry is let pass, as in the Wine row without BA,
    // but a grant to anyone outside the wanted list is still a difference. The owner is checked
    // either way.
    bool grantees_only;
    const char* differs;  // a part of the difference, "" when none
  } cases[] = {
      {"the launcher's list", user, wanted, false, ""},
      {"in another order, auto-inherited",
       L"S-1-5-32-544", L"D:PAI(A;;FA;;;" + user + L")(A;;FA;;;BA)(A;;FA;;;SY)", false, ""},
      {"not protected", user, L"D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user + L")", false,
       "the log's access list is D:(A;;FA;;;SY)"},
      {"open to Everyone", user, wanted + L"(A;;FA;;;WD)", false, "expected "},
      {"SYSTEM may only read", user, L"D:P(A;;FR;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user + L")",
       false, "the log's access list is"},
      {"an entry missing", user, L"D:P(A;;FA;;;SY)(A;;FA;;;" + user + L")", false,
       "the log's access list is"},
      {"another owner", L"S-1-5-19", wanted, false,
       "the log's owner is S-1-5-19, not the account that ran the launcher"},
      {"Wine's reading of the launcher's list", user,
       L"D:(A;;FA;;;SY)(A;;FA;;;" + user + L")", true, ""},
      {"Wine's reading of a list open to Everyone", user,
       L"D:(A;;FA;;;SY)(A;;FA;;;" + user + L")(A;;0x1200a9;;;WD)", true,
       "it grants WD, whom the launcher's list"},
      {"Wine, another owner", L"S-1-5-19", L"D:(A;;FA;;;SY)", true, "the log's owner is"},
  };
  for (const auto& c : cases) {
    // In the exact mode the order of the entries and the auto-inherited flag (AI) do not matter,
    // while the protection, the rights and the set of entries do.
    const std::string differs =
        Narrow(selftest::LogAccessListDiffers(c.owner, c.found, wanted, owners, c.grantees_only));
    // find() with an empty string succeeds on any text, so the rows that expect no difference need
    // a comparison of their own.
    if (std::string(c.differs).empty()) {
      EXPECT_EQ(differs, "") << c.name;
    } else {
      EXPECT_NE(differs.find(c.differs), std::string::npos) << c.name << ": " << differs;
    }
  }
}

// Any single trace is enough to silence this verdict: each of the last three rows sets just one of
// them and expects an empty text.
TEST(SelfTestVerdicts, ALauncherThatDidNothing) {
  const struct {
    const char* name;
    // In the order of the initialisers: a log, a staging folder, a started program.
    selftest::Traces traces;
    const char* verdict;
  } cases[] = {
      {"nothing at all", {false, false, false}, "the launcher wrote no log and started nothing"},
      {"a log", {true, false, false}, ""},
      {"a staging folder without a log", {false, true, false}, ""},
      {"a program started without a log", {false, false, true}, ""},
  };
  for (const auto& c : cases) {
    // The whole text is compared here, not a prefix or a part as in the tests above.
    EXPECT_EQ(Narrow(selftest::NothingDone(c.traces)), c.verdict) << c.name;
  }
}

}  // namespace
