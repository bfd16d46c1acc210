#include "selftest/log_lines.h"

#include <algorithm>
#include <cwchar>

#include "selftest/derived.h"

namespace selftest {
namespace {

const std::wstring kShellErrorPrefix = P + L"ShellExecuteEx error=";
const std::wstring kHeldPrefix = P + L"another program holds ZRTinstall.exe, error=";
const std::wstring kHeldSuffix = L"; waiting up to 30 s.";
const std::wstring kNoLongerHeldPrefix = P + L"ZRTinstall.exe is no longer held, after ";
const std::wstring kStillHeldPrefix = P + L"ZRTinstall.exe is still held after ";
const std::wstring kStillHeldSuffix = L" ms; starting it all the same.";
// The launcher's bound on the wait, in milliseconds.
constexpr unsigned long kBoundMs = 30000;
constexpr unsigned long kNoBound = 999999999;

// Whether |found| is |prefix|, a number from |least| to |most|, |suffix|.
bool NumberBetween(const std::wstring& found, const std::wstring& prefix, unsigned long least,
                   unsigned long most, const std::wstring& suffix) {
  const size_t end = found.size() - std::min(found.size(), suffix.size());
  if (end <= prefix.size() || found.compare(0, prefix.size(), prefix) != 0 ||
      found.compare(end, std::wstring::npos, suffix) != 0) {
    return false;
  }
  const std::wstring digits = found.substr(prefix.size(), end - prefix.size());
  if (digits.size() > 9 || digits.find_first_not_of(L"0123456789") != std::wstring::npos) {
    return false;
  }
  const unsigned long number = std::wcstoul(digits.c_str(), nullptr, 10);
  return number >= least && number <= most;
}

std::wstring Quote(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace

const std::wstring kShellErrorLine = P + L"ShellExecuteEx error=<the system's reason>";
const std::wstring kFailedStartLine = P + L"ShellExecuteEx error=<any reason>";
const std::wstring kHeldLine =
    P + L"another program holds ZRTinstall.exe, error=<32 or 33>; waiting up to 30 s.";
const std::wstring kNoLongerHeldLine =
    P + L"ZRTinstall.exe is no longer held, after <up to 30000> ms.";
const std::wstring kStillHeldLine =
    P + L"ZRTinstall.exe is still held after <30000 or more> ms; starting it all the same.";
const std::wstring kMayBeHeldLine =
    L"<here another program may hold ZRTinstall.exe, and the launcher wait for it>";
const std::wstring kInstallerFailedLine = P + L"ZRTinstall.exe ends unexpectedly";

bool Matches(const std::wstring& expected, const std::wstring& found,
             const Lines& missing_file_reasons) {
  if (expected == kHeldLine) return NumberBetween(found, kHeldPrefix, 32, 33, kHeldSuffix);
  if (expected == kNoLongerHeldLine) {
    return NumberBetween(found, kNoLongerHeldPrefix, 0, kBoundMs, L" ms.");
  }
  if (expected == kStillHeldLine) {
    return NumberBetween(found, kStillHeldPrefix, kBoundMs, kNoBound, kStillHeldSuffix);
  }
  const bool shell_error = found.compare(0, kShellErrorPrefix.size(), kShellErrorPrefix) == 0;
  if (expected == kFailedStartLine) return shell_error && found.size() > kShellErrorPrefix.size();
  if (expected != kShellErrorLine) return expected == found;
  return shell_error &&
         MissingInstallerReason(found.substr(kShellErrorPrefix.size()), missing_file_reasons);
}

LogComparison CompareLines(const Lines& expected, const Lines& found,
                           const Lines& missing_file_reasons) {
  LogComparison result;
  const auto at = [&found](size_t line) { return line < found.size() ? found[line] : L""; };
  size_t line = 0;  // in |found|
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::wstring number = L"log line " + std::to_wstring(line + 1);
    if (expected[i] == kMayBeHeldLine) {
      if (!Matches(kHeldLine, at(line), {})) continue;
      if (Matches(kNoLongerHeldLine, at(line + 1), {})) {
        line += 2;
        continue;
      }
      if (!Matches(kStillHeldLine, at(line + 1), {})) {
        return {L"log line " + std::to_wstring(line + 2) + L": expected " +
                    Quote(kNoLongerHeldLine) + L" or " + Quote(kStillHeldLine) + L", found " +
                    Quote(at(line + 1)),
                false};
      }
      // Held past the bound, the start fails; whatever else follows is a
      // difference from the lines expected after the wait.
      result.held_past_the_bound = found.size() == line + 4 &&
                                   Matches(kFailedStartLine, found[line + 2], {}) &&
                                   found[line + 3] == kInstallerFailedLine;
      if (result.held_past_the_bound) return result;
      line += 2;
      continue;
    }
    if (line >= found.size()) {
      return {L"the log ends before line " + std::to_wstring(line + 1) + L" " + Quote(expected[i]),
              false};
    }
    if (!Matches(expected[i], found[line], missing_file_reasons)) {
      return {number + L": expected " + Quote(expected[i]) + L", found " + Quote(found[line]),
              false};
    }
    ++line;
  }
  if (line < found.size()) {
    result.differs =
        L"log line " + std::to_wstring(line + 1) + L" is one too many: " + Quote(found[line]);
  }
  return result;
}

}  // namespace selftest
