// The log's lines as the self-test compares them: the lines a case expects,
// some of which stand for a family of lines (a system's reason, a wait's
// milliseconds), against the lines the launcher wrote. Plain logic without
// the Windows API, so that the host tests run it.
#pragma once

#include <string>
#include <vector>

namespace selftest {

using Lines = std::vector<std::wstring>;

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline const std::wstring P = L"InitInstance: ";

// Expected lines that stand for several. The shell's reason for a missing
// installer, whose text is the system's own (see MissingInstallerReason).
extern const std::wstring kShellErrorLine;
// The shell's reason for any failed start.
extern const std::wstring kFailedStartLine;
// The wait for a staged installer that another program holds: a sharing
// or a lock violation, then the time it took within the bound, or the time
// after which the launcher started it all the same.
extern const std::wstring kHeldLine;
extern const std::wstring kNoLongerHeldLine;
extern const std::wstring kStillHeldLine;
// Where the launcher looks whether another program holds the staged
// installer: the machine's own virus scanner may, and then the wait's two
// lines stand here; a hold past the bound fails the start.
extern const std::wstring kMayBeHeldLine;
// The installer's end after a failed start.
extern const std::wstring kInstallerFailedLine;

// Whether the log's message |found| is the |expected| one. The line that
// stands for the shell's reason for a missing installer matches only
// |missing_file_reasons| (see MissingInstallerReason), as logged.
bool Matches(const std::wstring& expected, const std::wstring& found,
             const Lines& missing_file_reasons);

struct LogComparison {
  std::wstring differs;  // the first difference; empty when the log is as expected
  // At kMayBeHeldLine another program held the staged installer past the
  // launcher's bound, and the start failed as it then must.
  bool held_past_the_bound = false;
};

// |found| against |expected| line by line.
LogComparison CompareLines(const Lines& expected, const Lines& found,
                           const Lines& missing_file_reasons);

}  // namespace selftest
