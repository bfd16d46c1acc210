#include "selftest/expected_log.h"

namespace selftest {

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
  const auto AsLogged = [narrowing](const std::wstring& text) {
    return selftest::AsLogged(text, narrowing);
  };
  Lines lines = {P + L"start"};
  lines = lines + row.decision;
  if (!row.installs) return lines + Lines{P + L"end"};
  const std::wstring s = AsLogged(facts.staging);
  lines = lines + Lines{P + L"GetTempFileName() = \"" + s + L"\".",
                        P + L"create temp folder = \"" + s + L"\"."};
  for (size_t i = 0; i < StagedFiles().size(); ++i) {
    const std::wstring path = s + L"\\" + StagedFiles()[i];
    if (StagedFiles()[i] == kInstallerSource) {
      lines.push_back(P + L"create Data folder = \"" + s + L"\\data\".");
    }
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
  // A file that is not there is held by no one.
  if (!InstallerStaged(facts)) return lines + Lines{kShellErrorLine, kInstallerFailedLine};
  if (row.held_past_the_bound) {
    return lines + Lines{kHeldLine, kStillHeldLine, kFailedStartLine, kInstallerFailedLine};
  }
  lines.push_back(row.scanner_holds ? kHeldLine : kMayBeHeldLine);
  if (row.scanner_holds) lines.push_back(kNoLongerHeldLine);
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
  const std::wstring product = facts.folder->product;
  return lines + Lines{P + L"registry value SetupDirectory = " + AsLogged(product),
                       P + L"path length=" + std::to_wstring(product.size()),
                       P + L"path: " + AsLogged(product),
                       P + L"process name length=16",
                       P + L"path/process: " + AsLogged(product + kNotifierSuffix),
                       P + L"application ZrtNotifier.exe has been launched",
                       P + L"end"};
}

}  // namespace selftest
