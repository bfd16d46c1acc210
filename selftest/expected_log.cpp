/*
 * Builds the log that a case must produce and decides whether a found message fits an expected
 * one. ExpectedLog follows the launcher's run from the decision through staging and the installer
 * to the notifier, and returns early where the run is expected to stop. Texts that vary between
 * runs or machines stand in the list as placeholder lines; Matches recognises these by equality
 * and tests the found message by pattern instead.
 */
#include "selftest/expected_log.h"

#include <algorithm>
#include <cwchar>

#include "selftest/derived.h"

namespace selftest {
namespace {

// Stands for the shell's reason for a missing installer, whose text is the
// system's own.
const std::wstring kShellErrorLine = P + L"ShellExecuteEx error=<the system's reason>";
const std::wstring kShellErrorPrefix = P + L"ShellExecuteEx error=";
// These stand for the wait for a staged installer that another program holds:
// a sharing or a lock violation, then the time it took within the bound.
const std::wstring kHeldLine =
    P + L"another program holds ZRTinstall.exe, error=<32 or 33>; waiting up to 30 s.";
const std::wstring kNoLongerHeldLine =
    P + L"ZRTinstall.exe is no longer held, after <up to 30000> ms.";

// Whether |found| is |prefix|, a number from |least| to |most|, |suffix|.
bool NumberBetween(const std::wstring& found, const std::wstring& prefix, unsigned long least,
                   unsigned long most, const std::wstring& suffix) {
  // The suffix begins at end, if it is there; the minimum keeps the subtraction from wrapping when
  // the message is shorter than the suffix. In a message that ends in "after 250 ms.", the suffix
  // " ms." leaves "250" as the digits.
  const size_t end = found.size() - std::min(found.size(), suffix.size());
  // An end at or before the prefix's end means that no number stands between them, or that they
  // would overlap.
  if (end <= prefix.size() || found.compare(0, prefix.size(), prefix) != 0 ||
      found.compare(end, std::wstring::npos, suffix) != 0) {
    return false;
  }
  const std::wstring digits = found.substr(prefix.size(), end - prefix.size());
  // Nine digits fit in a 32-bit unsigned long, so the conversion cannot overflow. Signs and
  // blanks, which wcstoul would take, are refused here.
  if (digits.size() > 9 || digits.find_first_not_of(L"0123456789") != std::wstring::npos) {
    return false;
  }
  const unsigned long number = std::wcstoul(digits.c_str(), nullptr, 10);
  return number >= least && number <= most;
}

}  // namespace

// The order counts: it is the order of the log's lines, and facts.staged is indexed by the same
// positions. The list is built on the first call and shared after that.
const std::vector<std::wstring>& StagedFiles() {
  static const std::vector<std::wstring> files = {kAutorunName, kProductIniName, kLauncherName,
                                                  kInstallerSource};
  return files;
}

const Lines kNoKey = {P + L"registry key is not opened, error = 2",
                      P + L"registry value is not found, error = 6",
                      P + L"registry value KestraneProductCode not found, error = 6",
                      P + L"installed version is ZRT R10, do upgrade"};

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The version appears bare in the registry and installed lines, while the current version is
// quoted. The parser's line is passed in because it differs when the parser does not read the
// version whole; the verdict's lines come last.
Lines OnDevice(const std::wstring& version, const std::wstring& parsed, const Lines& verdict) {
  return Lines{P + L"registry value = " + version,
               P + L"registry value KestraneProductCode = " + kOnDeviceProductCode,
               P + L"installed version is ZRT OnDevice, now check version",
               P + L"installed version = " + version,
               P + L"current version = " + Quoted(kCurrentVersion), parsed} +
         verdict;
}

Lines Found(const std::wstring& version, const Lines& verdict) {
  return OnDevice(version, L"ConvertStringToVersion: version " + Quoted(version) + L" is found.",
                  verdict);
}

Values OnDeviceKey(const std::wstring& version) {
  return {{kBuildVersionValue, version}, {kProductCodeValue, kOnDeviceProductCode}};
}

std::wstring AsLogged(const std::wstring& text, Narrowing narrowing) {
  std::wstring out = text;
  if (narrowing == Narrowing::kCLocale) {
    for (wchar_t& c : out) {
      // Units up to U+00FF stay as they are, since the log is read back one byte to a unit; a
      // surrogate pair becomes two question marks.
      if (static_cast<unsigned>(c) > 0xFF) c = L'?';
    }
    return out;
  }
  // WideCharToMultiByte fails on a length of 0, so an empty text is returned before the call.
  if (text.empty()) return out;
  const int size = static_cast<int>(text.size());
  // The first call only measures. Because the length is given, no terminating null is counted, and
  // the buffer holds the text's bytes alone.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), size, nullptr, 0, "?", nullptr);
  std::string narrow(bytes > 0 ? bytes : 0, '\0');
  if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), size, &narrow[0], bytes, "?", nullptr);
  out.clear();
  // A character that takes two bytes in the code page becomes two units here, just as it does when
  // the log is read.
  for (char c : narrow) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

Lines ExpectedLog(const Case& row, const Facts& facts, Narrowing narrowing) {
  // Hides the function of the same name so that each call below uses this run's narrowing; the
  // qualified name inside reaches the function itself.
  const auto AsLogged = [narrowing](const std::wstring& text) {
    return selftest::AsLogged(text, narrowing);
  };
  Lines lines = {P + L"start"};
  lines = lines + row.decision;
  // Without an installation the log closes right after the decision, and facts.staging and
  // facts.staged are not touched.
  if (!row.installs) return lines + Lines{P + L"end"};
  const std::wstring s = AsLogged(facts.staging);
  lines = lines + Lines{P + L"GetTempFileName() = \"" + s + L"\".",
                        P + L"create temp folder = \"" + s + L"\"."};
  for (size_t i = 0; i < StagedFiles().size(); ++i) {
    const std::wstring path = s + L"\\" + StagedFiles()[i];
    // The launcher makes the Data folder just before it copies the installer, so this line
    // precedes that file's own.
    if (StagedFiles()[i] == kInstallerSource) {
      lines.push_back(P + L"create Data folder = \"" + s + L"\\data\".");
    }
    // An error of 0 with no file means that the repeated copy succeeded, so the launcher's copy
    // should have too, and the line for a success is expected.
    if (facts.staged[i].present || facts.staged[i].error == 0) {
      lines.push_back(P + L"create file = \"" + path + L"\".");
    } else {
      lines.push_back(P + L"CopyFile() has failed, error=" +
                      std::to_wstring(facts.staged[i].error) + L".");
      lines.push_back(P + L"file not copied = \"" + path + L"\".");
    }
  }
  const RTL_OSVERSIONINFOW& version = facts.machine->version;
  lines = lines + Lines{P + L"Installing ZRTinstall.exe",
                        P + L"Windows BuildNumber=" + std::to_wstring(version.dwBuildNumber),
                        P + L"Windows MajorVersion=" + std::to_wstring(version.dwMajorVersion),
                        P + L"Windows MinorVersion=" + std::to_wstring(version.dwMinorVersion),
                        P + L"Windows PlatformId=" + std::to_wstring(version.dwPlatformId),
                        P + L"GetCurrentDirectory() returned folder=" + s};
  if (row.scanner_holds) lines = lines + Lines{kHeldLine, kNoLongerHeldLine};
  // A run whose installer was not staged stops at the shell's error and has no "end" line; nor do
  // the two notifier failures below.
  if (!InstallerStaged(facts)) {
    return lines + Lines{kShellErrorLine, P + L"ZRTinstall.exe ends unexpectedly"};
  }
  lines = lines + Lines{P + L"ZRTinstall.exe returned successfully",
                        P + L"ZRTinstall.exe exit code = " + std::to_wstring(row.exit_code)};
  const Lines notifier_failed = {P + L"ZrtNotifier.exe ends unexpectedly"};
  if (row.setup_directory == SetupDirectory::kMissing) {
    return lines + Lines{P + L"registry value SetupDirectory not found, error = 2"} +
           notifier_failed;
  }
  if (row.setup_directory == SetupDirectory::kEmpty) {
    return lines + Lines{P + L"registry value SetupDirectory = "} + notifier_failed;
  }
  // The length is counted in the path's own units, before narrowing, so it can differ from the
  // length of the text logged beside it.
  const std::wstring product = facts.folder->product;
  return lines + Lines{P + L"registry value SetupDirectory = " + AsLogged(product),
                       P + L"path length=" + std::to_wstring(product.size()),
                       P + L"path: " + AsLogged(product),
                       P + L"process name length=16",
                       P + L"path/process: " + AsLogged(product + kNotifierSuffix),
                       P + L"application ZrtNotifier.exe has been launched",
                       P + L"end"};
}

bool Matches(const std::wstring& expected, const std::wstring& found,
             const Lines& missing_file_reasons) {
  if (expected == kHeldLine) {
    return NumberBetween(found, P + L"another program holds ZRTinstall.exe, error=", 32, 33,
                         L"; waiting up to 30 s.");
  }
  if (expected == kNoLongerHeldLine) {
    return NumberBetween(found, P + L"ZRTinstall.exe is no longer held, after ", 0, 30000,
                         L" ms.");
  }
  // Lines other than the three placeholders must be equal to the last character.
  if (expected != kShellErrorLine) return expected == found;
  // The prefix is compared first: a message shorter than it fails there, and substr is not reached
  // with a start beyond the end.
  return found.compare(0, kShellErrorPrefix.size(), kShellErrorPrefix) == 0 &&
         MissingInstallerReason(found.substr(kShellErrorPrefix.size()), missing_file_reasons);
}

}  // namespace selftest
