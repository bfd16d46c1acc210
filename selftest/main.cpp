// SetupZRT-selftest.exe: runs the launcher through the cases below on the
// machine it runs on and reports on each.
//
// SetupZRT-selftest.exe [--launcher PATH] [--keep] [CASE...]
//
// Each case gets a folder under a work folder in this program's temporary
// directory: a medium with the launcher and a stand-in installer, a product
// folder with a stand-in notifier, and the temporary directory the launcher
// gets as TMP and TEMP. The case sets the product key, runs the launcher from
// the medium, and compares the log, the staging folder and the stand-ins'
// records with what the case expects. Time limits are multiplied by
// LAUNCHER_TIME_SCALE when that is set (for emulated machines).
// Exit codes: 0 every case passed or was skipped; 1 a case failed; 2 refused
// or misused.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "launch/constants.h"
#include "launcher_version.h"
#include "log/log.h"
#include "selftest/machine.h"
#include "selftest/stand_in.h"
#include "tests/fixtures/fixture_io.h"
#include "tests/fixtures/staging_swap.h"

namespace selftest {
namespace {

const std::wstring P = L"InitInstance: ";
const std::wstring kCurrentVersion = L"" LAUNCHER_VERSION_TEXT;
constexpr wchar_t kOtherEditionCode[] = L"{0F3B2A61-5C7E-4D9A-8E21-B6C4D0F1A937}";
// Stands for the shell's reason, whose text is the system's own: one line of
// a non-empty text without surrounding blanks.
const std::wstring kShellErrorLine = P + L"ShellExecuteEx error=<the system's reason>";
constexpr wchar_t kStagedInstaller[] = L"Data\\ZRTinstall.exe";

using Lines = std::vector<std::wstring>;

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- The decision's log lines ----------------------------------------------------

const Lines kNoKey = {P + L"registry key is not opened, error = 2",
                      P + L"registry value is not found, error = 6",
                      P + L"registry value KestraneProductCode not found, error = 6",
                      P + L"installed version is ZRT R10, do upgrade"};

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The on-device edition's lines for BuildVersion |version|; |parsed| is the
// parser's line.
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

// --- The cases ---------------------------------------------------------------------

// Where the installer points SetupDirectory, and so where the notifier is.
enum class SetupDirectory { kProduct, kWithBlank, kTrailingBackslash, kEmpty, kMissing };

struct Case {
  std::wstring name;
  Values registry;  // the product key before the run; none: no key
  Lines decision;   // the check's lines after "start"
  bool installs = true;
  unsigned exit_code = 0;  // the installer's
  SetupDirectory setup_directory = SetupDirectory::kProduct;
  bool installer_on_medium = true;
  bool read_only_medium = false;
  std::wstring temp_name = L"temp";  // the temporary directory, in the case folder
  size_t temp_units = 0;             // if not 0: a temporary directory of this length
  std::wstring over_limit;           // a staged file whose path is over the path limit
  bool log_hard_link = false;
  bool log_planted_file = false;  // a file of another account at the log's name
  bool swap_staging = false;      // another program keeps swapping the staging folder
  bool access_list = false;
  bool broadcasts = false;  // the installer broadcasts with SendMessage
  std::wstring wine_cannot;  // why Wine cannot judge the case: "Wine <this>"
  DWORD limit_seconds = 60;

  Case& Registry(Values values, Lines lines, bool does_install) {
    registry = std::move(values);
    decision = std::move(lines);
    installs = does_install;
    return *this;
  }
  Case& Exit(unsigned code) { exit_code = code; return *this; }
  Case& Setup(SetupDirectory kind) { setup_directory = kind; return *this; }
  Case& NoInstaller() { installer_on_medium = false; return *this; }
  Case& ReadOnlyMedium() { read_only_medium = true; return *this; }
  Case& TempName(std::wstring name_) { temp_name = std::move(name_); return *this; }
  Case& TempUnits(size_t units) { temp_units = units; return *this; }
  Case& OverLimit(std::wstring file) {
    over_limit = std::move(file);
    wine_cannot = L"applies no path limit";
    return *this;
  }
  Case& LogHardLink() { log_hard_link = true; return *this; }
  Case& Broadcasts() { broadcasts = true; return *this; }
  Case& LogPlantedFile() {
    log_planted_file = true;
    wine_cannot = L"keeps no owner that a program sets";
    return *this;
  }
  Case& SwapStaging() { swap_staging = true; return *this; }
  Case& AccessList() {
    access_list = true;
    wine_cannot = L"stores no access lists";
    return *this;
  }
};

Case Row(const wchar_t* name) {
  Case row;
  row.name = name;
  row.decision = kNoKey;
  return row;
}

// The temporary directory's lengths (without the trailing backslash that
// GetTempPathW adds) at the edges. The staging folder's name, "KES" and 1 to
// 4 hex digits and ".tmp", has 8 to 11 units; the path limit is 260 units with
// the terminator. At 215 the .ini's staged path (temp, "\", name, "\", 42)
// has 267 to 270 units and the installer's (temp, "\", name, 20) 244 to 247.
// At 232 the installer's has 261 to 264, and no log opens.
constexpr size_t kIniOverLimit = 215;
constexpr size_t kInstallerOverLimit = 232;
// The log's path must fit in kLogPathUnits: the temporary directory has at
// most this many units.
constexpr size_t kLongestLoggingTemp = kLogPathUnits - 1 - (sizeof(kLogFileName) / sizeof(wchar_t));

std::vector<Case> Cases() {
  const std::wstring older = L"1.2.7.56240";
  const std::wstring newer = L"1.2.8.0";
  const Lines equal = Found(kCurrentVersion, {P + L"installed product = " + kOnDeviceProductCode,
                                              P + L"current product = " + kOnDeviceProductCode,
                                              P + L"installed version is equal, do nothing"});
  return {
      // The decision.
      Row(L"first_installation"),
      Row(L"on_device_same_version").Registry(OnDeviceKey(kCurrentVersion), equal, false),
      Row(L"on_device_older_version")
          .Registry(OnDeviceKey(older),
                    Found(older, {P + L"installed version is older, do upgrade"}), true),
      Row(L"on_device_newer_version")
          .Registry(OnDeviceKey(newer),
                    Found(newer, {P + L"installed version is newer, do not install"}), false),
      Row(L"other_edition")
          .Registry({{kBuildVersionValue, kCurrentVersion}, {kProductCodeValue, kOtherEditionCode}},
                    {P + L"registry value = " + kCurrentVersion,
                     P + L"registry value KestraneProductCode = " + kOtherEditionCode,
                     P + L"installed version is ZRT R10, do upgrade"},
                    true),
      Row(L"malformed_version")
          .Registry(OnDeviceKey(L"v.x"),
                    OnDevice(L"v.x", L"ConvertStringToVersion: major version does not exist.",
                             {P + L"installed version is older, do upgrade"}),
                    true),
      // The installer's endings.
      Row(L"installer_exit_1603").Exit(1603),
      Row(L"installer_exit_3221225477").Exit(3221225477u),
      Row(L"installer_missing").NoInstaller(),
      Row(L"installer_broadcasts").Broadcasts(),
      // The notifier.
      Row(L"setup_directory_empty").Setup(SetupDirectory::kEmpty),
      Row(L"setup_directory_missing").Setup(SetupDirectory::kMissing),
      Row(L"setup_directory_with_blank").Setup(SetupDirectory::kWithBlank),
      Row(L"setup_directory_trailing_backslash").Setup(SetupDirectory::kTrailingBackslash),
      // Where Windows is stricter than Wine.
      Row(L"ini_path_over_limit").TempUnits(kIniOverLimit).OverLimit(kProductIniName),
      Row(L"installer_path_over_limit")
          .TempUnits(kInstallerOverLimit)
          .OverLimit(std::wstring(L"data\\") + kInstallerName),
      Row(L"staging_access_list").AccessList(),
      Row(L"log_hard_link").LogHardLink(),
      Row(L"log_planted_file").LogPlantedFile(),
      Row(L"staging_folder_held").SwapStaging(),
      Row(L"read_only_medium").ReadOnlyMedium(),
      // The log.
      Row(L"non_ascii_temp").TempName(L"Женя Temp\\中文 \U00020BB7"),
      Row(L"log_at_224_units").TempUnits(kLongestLoggingTemp),
      Row(L"no_log_at_225_units").TempUnits(kLongestLoggingTemp + 1),
  };
}

// --- Running a case ------------------------------------------------------------

struct Machine {
  bool wine = false;
  std::wstring self;      // this program
  std::wstring launcher;  // the launcher under test
  RTL_OSVERSIONINFOW version = {};
  std::wstring user_sid;  // the account this program, and the launcher, run as
  double time_scale = 1;
};

// The files of the medium that the launcher stages, relative to the medium
// and to the staging folder alike.
const std::vector<std::wstring>& StagedFiles() {
  static const std::vector<std::wstring> files = {L"autorun.inf", kProductIniName,
                                                  L"SetupZRT.exe", kInstallerSource};
  return files;
}

struct CaseFolder {
  std::wstring root;
  std::wstring medium;
  std::wstring temp;
  std::wstring product;  // SetupDirectory as the installer writes it
  std::wstring installer_record;
  std::wstring notifier_record;
  std::wstring linked;   // the file a hard link at the log's name leads to
};

constexpr char kLinkedBytes[] = "Another program's file: its bytes must stay as they are.\r\n";

std::string Plan(const std::vector<std::pair<std::wstring, std::wstring>>& entries) {
  std::wstring text;
  for (const auto& entry : entries) text += entry.first + L"=" + entry.second + L"\n";
  return fixture::ToUtf8(text);
}

// LOCAL SERVICE, an account the self-test can name on every Windows.
constexpr wchar_t kLocalServiceSid[] = L"S-1-5-19";

// The owner of |path| as SID text; empty when it cannot be read.
std::wstring OwnerOf(const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  std::wstring result;
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(owner, &text)) {
    result = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return result;
}

// Makes LOCAL SERVICE the owner of |path|, as if that account had made it:
// SetSecurityInfo with the restore privilege, which lets an administrator
// name any owner. 0, or the error.
DWORD GiveToLocalService(const std::wstring& path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
    return GetLastError();
  }
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  DWORD error = 0;
  if (!LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &privileges.Privileges[0].Luid) ||
      !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) ||
      GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
    error = GetLastError();
  }
  CloseHandle(token);
  if (error != 0) return error;
  PSID local_service = nullptr;
  if (!ConvertStringSidToSidW(kLocalServiceSid, &local_service)) return GetLastError();
  HANDLE file = CreateFileW(path.c_str(), WRITE_OWNER, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    error = SetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, local_service,
                            nullptr, nullptr, nullptr);
    CloseHandle(file);
  }
  LocalFree(local_service);
  return error;
}

// Makes the case's folder; an empty text when all is in place, else what failed.
std::wstring Prepare(const Machine& machine, const Case& row, const std::wstring& root,
                     CaseFolder* folder) {
  folder->root = root;
  folder->medium = root + L"\\medium";
  folder->temp = row.temp_units ? PathOfLength(root + L"\\temp", row.temp_units)
                                : root + L"\\" + row.temp_name;
  if (row.temp_units && folder->temp.size() != row.temp_units) {
    return L"this program's temporary directory is too long for a temporary directory of " +
           std::to_wstring(row.temp_units) + L" units";
  }
  folder->installer_record = root + L"\\installer.txt";
  folder->notifier_record = root + L"\\notifier.txt";
  std::wstring notifier_folder = root + L"\\product";
  folder->product = notifier_folder;
  if (row.setup_directory == SetupDirectory::kWithBlank) {
    notifier_folder = folder->product = root + L"\\Product Files\\ZRT";
  } else if (row.setup_directory == SetupDirectory::kTrailingBackslash) {
    folder->product += L"\\";
  }
  if (!MakeFolders(folder->medium + L"\\data") || !MakeFolders(folder->temp) ||
      !MakeFolders(notifier_folder)) {
    return L"cannot make the case's folders, error " + std::to_wstring(GetLastError());
  }
  bool ok = fixture::WriteFileBytes(folder->medium + L"\\autorun.inf",
                                    "[autorun]\r\nopen=SetupZRT.exe\r\n") &&
            fixture::WriteFileBytes(folder->medium + L"\\" + kProductIniName,
                                    "[Setup]\r\nProduct=ZRT\r\n") &&
            CopyFileW(machine.launcher.c_str(), (folder->medium + L"\\SetupZRT.exe").c_str(),
                      FALSE);
  if (row.installer_on_medium) {
    std::vector<std::pair<std::wstring, std::wstring>> plan = {
        {L"role", L"installer"},
        {L"record", folder->installer_record},
        {L"exit", std::to_wstring(row.exit_code)},
        {kBuildVersionValue, kCurrentVersion},
        {kProductCodeValue, kOnDeviceProductCode}};
    if (row.broadcasts) plan.push_back({L"broadcast", L"1"});
    if (row.setup_directory == SetupDirectory::kEmpty) {
      plan.push_back({kSetupDirectoryValue, L""});
    } else if (row.setup_directory != SetupDirectory::kMissing) {
      plan.push_back({kSetupDirectoryValue, folder->product});
    }
    ok = ok && WriteStandIn(machine.self, folder->medium + L"\\" + kInstallerSource, Plan(plan));
  }
  const std::string notifier_plan =
      Plan({{L"role", L"notifier"}, {L"record", folder->notifier_record}});
  ok = ok && WriteStandIn(machine.self, notifier_folder + kNotifierSuffix, notifier_plan);
  // "Product.exe" would start if the path with a blank were not taken whole.
  if (row.setup_directory == SetupDirectory::kWithBlank) {
    ok = ok && WriteStandIn(machine.self, root + L"\\Product.exe", notifier_plan);
  }
  if (row.read_only_medium) {
    for (const std::wstring& file : StagedFiles()) {
      ok = ok && SetFileAttributesW((folder->medium + L"\\" + file).c_str(),
                                    FILE_ATTRIBUTE_READONLY);
    }
  }
  if (row.log_hard_link) {
    folder->linked = root + L"\\linked.txt";
    ok = ok && fixture::WriteFileBytes(folder->linked, kLinkedBytes) &&
         CreateHardLinkW((folder->temp + L"\\" + kLogFileName).c_str(), folder->linked.c_str(),
                         nullptr);
  }
  if (!ok) return L"cannot prepare the case's files, error " + std::to_wstring(GetLastError());
  if (row.log_planted_file) {
    const std::wstring log = folder->temp + L"\\" + kLogFileName;
    if (!fixture::WriteFileBytes(log, kLinkedBytes)) {
      return L"cannot plant a file at the log's name, error " + std::to_wstring(GetLastError());
    }
    if (const DWORD error = GiveToLocalService(log); error != 0) {
      return L"cannot give the planted file to LOCAL SERVICE, error " + std::to_wstring(error);
    }
  }
  if (!SetProductKey(row.registry)) return L"cannot set the product key";
  return L"";
}

// --- What a run left ---------------------------------------------------------------

// |text| as the log's narrow text holds it: a unit above U+00FF becomes '?'.
std::wstring AsLogged(const std::wstring& text) {
  std::wstring out = text;
  for (wchar_t& c : out) {
    if (static_cast<unsigned>(c) > 0xFF) c = L'?';
  }
  return out;
}

unsigned MillisecondsOfDay(const SYSTEMTIME& time) {
  return ((time.wHour * 60u + time.wMinute) * 60u + time.wSecond) * 1000u + time.wMilliseconds;
}

bool Digits(const std::string& text, size_t at, size_t count, unsigned* value) {
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

// Splits the log into its messages; every byte must belong to a line
// "HH:MM:SS.mmm   message\r\n" whose time lies within the run (on the local
// clock, a second either side). An empty text when it does.
std::wstring ParseLog(const std::string& log, unsigned started, unsigned ended, Lines* messages) {
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    unsigned hour, minute, second, millisecond;
    if (end == std::string::npos || end < at + 15 || !Digits(log, at, 2, &hour) ||
        log[at + 2] != ':' || !Digits(log, at + 3, 2, &minute) || log[at + 5] != ':' ||
        !Digits(log, at + 6, 2, &second) || log[at + 8] != '.' ||
        !Digits(log, at + 9, 3, &millisecond) || log.compare(at + 12, 3, "   ") != 0 ||
        log.find('\n', at) < end || log.find('\r', at) < end) {
      return L"log line " + std::to_wstring(messages->size() + 1) + L" is not a log line";
    }
    const unsigned stamp = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    if (started <= ended && (stamp + 1000 < started || stamp > ended + 1000)) {
      return L"log line " + std::to_wstring(messages->size() + 1) +
             L" has a time outside the run";
    }
    std::wstring message;
    for (size_t i = at + 15; i < end; ++i) message += static_cast<wchar_t>(static_cast<unsigned char>(log[i]));
    messages->push_back(message);
    at = end + 2;
  }
  return L"";
}

bool Matches(const std::wstring& expected, const std::wstring& found) {
  if (expected != kShellErrorLine) return expected == found;
  const std::wstring prefix = P + L"ShellExecuteEx error=";
  return found.size() > prefix.size() && found.compare(0, prefix.size(), prefix) == 0 &&
         found[prefix.size()] != L' ' && found.back() != L' ';
}

std::wstring CompareLines(const Lines& expected, const Lines& found) {
  for (size_t i = 0; i < std::max(expected.size(), found.size()); ++i) {
    const std::wstring number = L"log line " + std::to_wstring(i + 1);
    if (i >= found.size()) return L"the log ends before line " + std::to_wstring(i + 1) + L" \"" + expected[i] + L"\"";
    if (i >= expected.size()) return number + L" is one too many: \"" + found[i] + L"\"";
    if (!Matches(expected[i], found[i])) {
      return number + L": expected \"" + expected[i] + L"\", found \"" + found[i] + L"\"";
    }
  }
  return L"";
}

// The program a command line names (quoted, or up to the first blank) and
// the rest, without surrounding blanks.
std::pair<std::wstring, std::wstring> SplitCommandLine(const std::wstring& command_line) {
  size_t end = command_line.find(L' ');
  std::wstring program = command_line.substr(0, end);
  if (!command_line.empty() && command_line[0] == L'"') {
    end = command_line.find(L'"', 1);
    program = command_line.substr(1, end == std::wstring::npos ? end : end - 1);
    if (end != std::wstring::npos) ++end;
  }
  std::wstring rest = end < command_line.size() ? command_line.substr(end) : L"";
  rest.erase(0, rest.find_first_not_of(L' '));
  rest.erase(rest.find_last_not_of(L' ') + 1);
  return {program, rest};
}

// What the run shows about one staged file.
struct Staged {
  bool present = false;
  DWORD error = 0;  // when absent: what Windows answers to the same copy
};

// Each staged file as the run left it. For a file that is not there, the
// same copy is tried once more, so that the log's error code is the one this
// machine gives.
std::vector<Staged> StagedState(const CaseFolder& folder, const std::wstring& staging) {
  std::vector<Staged> state;
  for (const std::wstring& file : StagedFiles()) {
    Staged staged;
    const std::wstring copy = staging + L"\\" + file;
    staged.present = GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!staged.present) {
      if (CopyFileW((folder.medium + L"\\" + file).c_str(), copy.c_str(), FALSE)) {
        DeleteFileW(copy.c_str());
      } else {
        staged.error = GetLastError();
      }
    }
    state.push_back(staged);
  }
  return state;
}

struct Facts {
  const Machine* machine;
  const CaseFolder* folder;
  std::wstring staging;
  std::vector<Staged> staged;
};

bool InstallerStaged(const Facts& facts) { return facts.staged.back().present; }

Lines ExpectedLog(const Case& row, const Facts& facts) {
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
  const std::wstring product = facts.folder->product;
  return lines + Lines{P + L"registry value SetupDirectory = " + AsLogged(product),
                       P + L"path length=" + std::to_wstring(product.size()),
                       P + L"path: " + AsLogged(product),
                       P + L"process name length=16",
                       P + L"path/process: " + AsLogged(product + kNotifierSuffix),
                       P + L"application ZrtNotifier.exe has been launched",
                       P + L"end"};
}

bool NotifierStarts(const Case& row, const Facts& facts) {
  return row.installs && InstallerStaged(facts) &&
         row.setup_directory != SetupDirectory::kMissing &&
         row.setup_directory != SetupDirectory::kEmpty;
}

std::wstring CheckInstaller(const Case& row, const Facts& facts) {
  const auto starts = ReadStarts(facts.folder->installer_record);
  if (!row.installs || !InstallerStaged(facts)) {
    return starts.empty() ? L"" : L"the installer was started: " + starts[0].module;
  }
  if (starts.size() != 1) {
    return L"the installer started " + std::to_wstring(starts.size()) + L" times, not once";
  }
  const Start& start = starts[0];
  const std::wstring path = facts.staging + L"\\" + kStagedInstaller;
  if (!SamePath(start.module, path)) return L"the installer ran as " + start.module;
  const auto command = SplitCommandLine(start.command_line);
  if (!SamePath(command.first, path) || !command.second.empty()) {
    return L"the installer was started by the command line " + start.command_line;
  }
  if (!SamePath(start.cwd, facts.staging)) return L"the installer ran in " + start.cwd;
  if (facts.machine->version.dwMajorVersion >= 6 && start.elevated != L"1") {
    return L"the installer ran without elevation";
  }
  return L"";
}

std::wstring CheckNotifier(const Case& row, const Facts& facts) {
  const auto starts = ReadStarts(facts.folder->notifier_record);
  if (!NotifierStarts(row, facts)) {
    return starts.empty() ? L"" : L"a notifier was started: " + starts[0].module;
  }
  if (starts.size() != 1) {
    return L"a notifier started " + std::to_wstring(starts.size()) + L" times, not once";
  }
  const Start& start = starts[0];
  const std::wstring path = facts.folder->product + kNotifierSuffix;
  if (!SamePath(start.module, path)) return L"the notifier ran as " + start.module;
  if (start.command_line != Quoted(path)) {
    return L"the notifier was started by the command line " + start.command_line;
  }
  if (!SamePath(start.cwd, facts.staging)) return L"the notifier ran in " + start.cwd;
  return L"";
}

std::wstring CheckStagedFiles(const Case& row, const Facts& facts) {
  for (size_t i = 0; i < StagedFiles().size(); ++i) {
    const std::wstring& file = StagedFiles()[i];
    const std::wstring copy = facts.staging + L"\\" + file;
    if (!facts.staged[i].present) {
      if (facts.staged[i].error == 0) return file + L" was not staged, yet it can be copied";
      continue;
    }
    if (file == row.over_limit) return file + L" was staged: its path is not over the limit here";
    std::string staged_bytes, medium_bytes;
    if (!fixture::ReadFileBytes(copy, &staged_bytes) ||
        !fixture::ReadFileBytes(facts.folder->medium + L"\\" + file, &medium_bytes) ||
        staged_bytes != medium_bytes) {
      return L"the staged " + file + L" differs from the medium's";
    }
  }
  return L"";
}

// The staged copies of a read-only medium are writable, and the staging
// folder can be removed.
std::wstring CheckRemovable(const Facts& facts) {
  for (const std::wstring& file : StagedFiles()) {
    const std::wstring copy = facts.staging + L"\\" + file;
    if (GetFileAttributesW(copy.c_str()) & FILE_ATTRIBUTE_READONLY) {
      return L"the staged " + file + L" is read-only";
    }
    if (!DeleteFileW(copy.c_str())) {
      return L"the staged " + file + L" cannot be deleted, error " + std::to_wstring(GetLastError());
    }
  }
  if (!RemoveDirectoryW((facts.staging + L"\\data").c_str()) ||
      !RemoveDirectoryW(facts.staging.c_str())) {
    return L"the staging folder cannot be removed, error " + std::to_wstring(GetLastError());
  }
  return L"";
}

// An access list in SDDL: its flags (after "D:") and its entries, sorted.
struct Sddl {
  std::wstring flags;
  std::vector<std::wstring> entries;
};

Sddl ParseSddl(const std::wstring& text) {
  Sddl sddl;
  const size_t first = text.find(L'(');
  sddl.flags = text.substr(2, first == std::wstring::npos ? std::wstring::npos : first - 2);
  for (size_t at = first; at != std::wstring::npos; at = text.find(L'(', at + 1)) {
    sddl.entries.push_back(text.substr(at, text.find(L')', at) - at + 1));
  }
  std::sort(sddl.entries.begin(), sddl.entries.end());
  return sddl;
}

// The access list in SDDL as Windows writes it (aliases for well-known
// accounts); empty if |descriptor| is not one.
std::wstring AccessListText(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text,
                                                            nullptr)) {
    return L"";
  }
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// The staging folder is protected and grants full control, inherited by
// files and folders, to SYSTEM, the Administrators and the account that ran
// the launcher. Windows may mark the list auto-inherited (AI) as it makes the
// folder; that is no grant.
std::wstring CheckAccessList(const Machine& machine, const Facts& facts) {
  PSECURITY_DESCRIPTOR found = nullptr;
  const DWORD status = GetNamedSecurityInfoW(facts.staging.c_str(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             nullptr, nullptr, &found);
  if (status != ERROR_SUCCESS) {
    return L"the staging folder's access list cannot be read, error " + std::to_wstring(status);
  }
  const std::wstring found_text = AccessListText(found);
  LocalFree(found);
  PSECURITY_DESCRIPTOR wanted = nullptr;
  const std::wstring wanted_source =
      L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + machine.user_sid + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wanted_source.c_str(), SDDL_REVISION_1,
                                                            &wanted, nullptr)) {
    return L"the expected access list cannot be built, error " + std::to_wstring(GetLastError());
  }
  const std::wstring wanted_text = AccessListText(wanted);
  LocalFree(wanted);
  const Sddl have = ParseSddl(found_text);
  const Sddl want = ParseSddl(wanted_text);
  if ((have.flags != L"P" && have.flags != L"PAI") || have.entries != want.entries) {
    return L"the staging folder's access list is " + found_text + L", expected " + wanted_text;
  }
  return L"";
}

// A name as GetTempFileNameW makes it from the prefix: "KES", 1 to 4 hex
// digits, ".tmp".
bool IsStagingName(const std::wstring& name) {
  const size_t digits = name.size() < 7 ? 0 : name.size() - 7;
  if (digits < 1 || digits > 4 || name.compare(0, 3, L"KES") != 0 ||
      _wcsicmp(name.c_str() + 3 + digits, L".tmp") != 0) {
    return false;
  }
  return name.find_first_not_of(L"0123456789ABCDEFabcdef", 3) == 3 + digits;
}

struct Outcome {
  enum Kind { kPass, kFail, kSkip } kind = kPass;
  std::wstring why;
};

Outcome Fail(const std::wstring& why) { return {Outcome::kFail, why}; }

// The installer's broadcast returned: every top-level window answered it,
// the launcher's while it waited for the installer.
std::wstring CheckBroadcast(const CaseFolder& folder, const LaunchResult& run) {
  fixture::Settings record;
  fixture::ReadSettings(folder.installer_record, &record);
  const Lines states = fixture::All(record, L"broadcast");
  if (states == Lines{L"sending", L"returned"}) return L"";
  if (states != Lines{L"sending"}) return L"the installer did not broadcast once";
  const std::wstring never = L"the installer's SendMessage to HWND_BROADCAST never returned";
  if (run.launcher_hung) {
    return never + L": the launcher's window did not answer while it waited for the installer";
  }
  if (run.timed_out) return never + L"; the launcher's window answered, another window did not";
  return never;
}

// Another program renamed the staging folder and put its own in its place
// before the launcher held it: the launcher must find out (the folder is
// another's: 183) or fail to hold it (the rename still has it open: 32; it is
// gone: 2), and stop, copying and starting nothing.
Outcome JudgeSwapped(const Case& row, const CaseFolder& folder, unsigned started,
                     unsigned ended) {
  std::string log;
  Lines messages;
  if (!fixture::ReadFileBytes(folder.temp + L"\\" + kLogFileName, &log)) {
    return Fail(L"there is no log");
  }
  std::wstring differs = ParseLog(log, started, ended, &messages);
  if (!differs.empty()) return Fail(differs);
  const Lines expected = Lines{P + L"start"} + row.decision;
  const Lines stops = {P + L"CreateDirectory() has failed, error=183.",
                       P + L"CreateFile() has failed, error=32.",
                       P + L"CreateFile() has failed, error=2."};
  if (messages.size() != expected.size() + 2 ||
      !std::equal(expected.begin(), expected.end(), messages.begin()) ||
      messages[expected.size()].compare(0, P.size() + 19, P + L"GetTempFileName() =") != 0 ||
      std::find(stops.begin(), stops.end(), messages.back()) == stops.end()) {
    return Fail(L"the staging folder was swapped, and the launcher did not stop: its last line is \"" +
                (messages.empty() ? L"" : messages.back()) + L"\"");
  }
  if (!ReadStarts(folder.installer_record).empty()) return Fail(L"the installer was started");
  return Outcome{};
}

Outcome Judge(const Machine& machine, const Case& row, const CaseFolder& folder,
              const std::vector<std::wstring>& medium_before, const LaunchResult& run,
              const fixture::SwapTally& swap, unsigned started, unsigned ended) {
  if (!run.failure.empty()) return Fail(run.failure);
  if (row.broadcasts) {
    const std::wstring differs = CheckBroadcast(folder, run);
    if (!differs.empty()) return Fail(differs);
  }
  if (run.timed_out) {
    return Fail(L"the run did not end within its time limit; its programs were ended");
  }
  if (run.exit_code != 0) return Fail(L"the launcher ended with " + std::to_wstring(run.exit_code));
  if (!run.other_window.empty()) return Fail(L"the launcher showed a window: " + run.other_window);
  if (row.swap_staging) {
    if (swap.renamed > 0) return JudgeSwapped(row, folder, started, ended);
    if (swap.attempts == 0) {
      return Fail(L"the staging folder was never seen before the installer started");
    }
    if (swap.last_error != ERROR_SHARING_VIOLATION) {
      return Fail(L"a rename of the staging folder failed with " +
                  std::to_wstring(swap.last_error) + L", not 32");
    }
  }

  Facts facts = {&machine, &folder, L"", {}};
  std::vector<std::wstring> others;
  for (const std::wstring& name : Names(folder.temp)) {
    if (name != kLogFileName) others.push_back(name);
  }
  if (!row.installs && !others.empty()) return Fail(L"the run left " + others[0] + L" in TEMP");
  if (row.installs) {
    if (others.size() != 1 || !IsStagingName(others[0])) {
      return Fail(L"the temporary directory holds no single staging folder");
    }
    facts.staging = folder.temp + L"\\" + others[0];
    facts.staged = StagedState(folder, facts.staging);
  }
  if (run.box_closed && (!row.installs || InstallerStaged(facts))) {
    return Fail(L"the launcher showed a dialog box");
  }

  std::string log;
  const bool has_log = fixture::ReadFileBytes(folder.temp + L"\\" + kLogFileName, &log);
  if (folder.temp.size() <= kLongestLoggingTemp) {
    Lines messages;
    if (!has_log) return Fail(L"there is no log");
    std::wstring differs = ParseLog(log, started, ended, &messages);
    if (differs.empty()) differs = CompareLines(ExpectedLog(row, facts), messages);
    if (!differs.empty()) return Fail(differs);
  } else if (has_log) {
    return Fail(L"a log was written, though its path is too long");
  }

  std::wstring differs = row.installs ? CheckStagedFiles(row, facts) : L"";
  if (differs.empty()) differs = CheckInstaller(row, facts);
  if (differs.empty()) differs = CheckNotifier(row, facts);
  if (differs.empty() && Names(folder.medium, true) != medium_before) {
    differs = L"the medium was changed";
  }
  if (differs.empty() && row.log_hard_link) {
    std::string linked;
    if (!fixture::ReadFileBytes(folder.linked, &linked) || linked != kLinkedBytes) {
      differs = L"the file linked at the log's name was changed";
    }
  }
  if (differs.empty() && row.log_planted_file &&
      OwnerOf(folder.temp + L"\\" + kLogFileName) == kLocalServiceSid) {
    differs = L"the log was written into the file that LOCAL SERVICE owns";
  }
  if (differs.empty() && row.access_list) differs = CheckAccessList(machine, facts);
  if (differs.empty() && row.read_only_medium) differs = CheckRemovable(facts);
  return differs.empty() ? Outcome{} : Fail(differs);
}

// Another program at work in the case's temporary directory, from before the
// launcher starts until the stand-in installer has recorded its start.
struct SwapWatch {
  std::wstring temp;
  std::wstring installer_record;
  volatile LONG stop = 0;
  fixture::SwapTally tally;
};

DWORD WINAPI KeepSwapping(void* context) {
  SwapWatch* watch = static_cast<SwapWatch*>(context);
  std::vector<std::wstring> planted;
  while (InterlockedCompareExchange(&watch->stop, 0, 0) == 0 &&
         GetFileAttributesW(watch->installer_record.c_str()) == INVALID_FILE_ATTRIBUTES) {
    fixture::SwapStagingFolders(watch->temp, &planted, &watch->tally);
  }
  return 0;
}

Outcome RunCase(const Machine& machine, const Case& row, const std::wstring& work) {
  if (machine.wine && !row.wine_cannot.empty()) {
    return {Outcome::kSkip, L"Wine " + row.wine_cannot + L" (judged on Windows only)"};
  }
  CaseFolder folder;
  const std::wstring failure = Prepare(machine, row, work + L"\\" + row.name, &folder);
  if (!failure.empty()) return Fail(failure);
  const std::vector<std::wstring> medium_before = Names(folder.medium, true);
  Launch launch;
  launch.program = folder.medium + L"\\SetupZRT.exe";
  launch.directory = folder.medium;
  launch.temp = folder.temp;
  launch.output = folder.root + L"\\output.txt";
  launch.records = {folder.installer_record, folder.notifier_record};
  launch.limit_ms = static_cast<DWORD>(row.limit_seconds * 1000 * machine.time_scale);
  SYSTEMTIME time;
  GetLocalTime(&time);
  const unsigned started = MillisecondsOfDay(time);
  SwapWatch swap;
  swap.temp = folder.temp;
  swap.installer_record = folder.installer_record;
  HANDLE swapper = row.swap_staging ? CreateThread(nullptr, 0, KeepSwapping, &swap, 0, nullptr)
                                    : nullptr;
  const LaunchResult run = RunLauncher(launch);
  if (swapper != nullptr) {
    InterlockedExchange(&swap.stop, 1);
    WaitForSingleObject(swapper, INFINITE);
    CloseHandle(swapper);
  }
  GetLocalTime(&time);
  return Judge(machine, row, folder, medium_before, run, swap.tally, started,
               MillisecondsOfDay(time));
}

// --- Output and the command line -------------------------------------------------

void Print(const std::wstring& line) {
  const std::wstring text = line + L"\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    const std::string bytes = fixture::ToUtf8(text);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

bool RunsOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::vector<BYTE> buffer(1024);
  DWORD size = 0;
  std::wstring result;
  wchar_t* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                          &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    result = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return result;
}

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

// A new folder in this program's temporary directory, by its long name.
std::wstring MakeWorkFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD units = GetTempPathW(MAX_PATH + 1, path);
  if (units == 0 || units > MAX_PATH) return L"";
  std::wstring base(32768, L'\0');
  const DWORD long_units = GetLongPathNameW(path, &base[0], static_cast<DWORD>(base.size()));
  base = long_units > 0 && long_units < base.size() ? base.substr(0, long_units) : path;
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  for (unsigned number = 0; number < 1000; ++number) {
    const std::wstring folder = base + L"\\SetupZRT-selftest-" +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(number);
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
  }
  return L"";
}

bool g_vendor_key_was_there = false;
std::wstring g_work;

BOOL WINAPI Interrupted(DWORD) {
  EndRunningLaunch();
  RemoveProductKey(g_vendor_key_was_there);
  Print(L"interrupted: the product key is removed; the work folder is kept: " + g_work);
  return FALSE;  // the default handler ends the program
}

int Usage(const std::wstring& why) {
  Print(why + L"; usage: SetupZRT-selftest.exe [--launcher PATH] [--keep] [CASE...]");
  return 2;
}

int SelfTest(int count, wchar_t** arguments) {
  Machine machine;
  machine.self = fixture::ModulePath();
  machine.launcher = FolderOf(machine.self) + L"\\SetupZRT.exe";
  bool keep = false;
  std::vector<Case> chosen;
  const std::vector<Case> all = Cases();
  for (int i = 1; i < count; ++i) {
    const std::wstring argument = arguments[i];
    if (argument == L"--keep") {
      keep = true;
    } else if (argument == L"--launcher") {
      if (++i == count) return Usage(L"--launcher needs a path");
      wchar_t full[MAX_PATH] = {};
      if (GetFullPathNameW(arguments[i], MAX_PATH, full, nullptr) == 0) {
        return Usage(L"--launcher " + std::wstring(arguments[i]) + L": not a path");
      }
      machine.launcher = full;
    } else if (!argument.empty() && argument[0] == L'-') {
      return Usage(L"unknown option " + argument);
    } else {
      auto found = std::find_if(all.begin(), all.end(),
                                [&](const Case& row) { return row.name == argument; });
      if (found == all.end()) return Usage(L"no case is named " + argument);
      chosen.push_back(*found);
    }
  }
  if (chosen.empty()) chosen = all;
  if (GetFileAttributesW(machine.launcher.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Print(L"refused: there is no launcher at " + machine.launcher);
    return 2;
  }
  if (ProductKeyExists()) {
    Print(L"refused: HKLM\\SOFTWARE\\Kestrane\\ZRT exists, so the product may be installed "
          L"here: run the self-test on a machine without it");
    return 2;
  }
  g_vendor_key_was_there = VendorKeyExists();
  if (const long status = ProbeProductKey(); status != ERROR_SUCCESS) {
    Print(L"refused: HKLM\\SOFTWARE\\Kestrane\\ZRT cannot be written (error " +
          std::to_wstring(status) + L"): run the self-test from an elevated prompt");
    return 2;
  }
  const std::wstring work = g_work = MakeWorkFolder();
  if (work.empty()) {
    RemoveProductKey(g_vendor_key_was_there);
    Print(L"refused: no work folder can be made in the temporary directory");
    return 2;
  }
  SetConsoleCtrlHandler(Interrupted, TRUE);
  machine.wine = RunsOnWine();
  machine.version = fixture::TrueVersion();
  machine.user_sid = UserSid();
  const std::wstring scale = fixture::Environment(L"LAUNCHER_TIME_SCALE");
  if (!scale.empty() && _wtof(scale.c_str()) >= 1) machine.time_scale = _wtof(scale.c_str());

  int passed = 0, failed = 0, skipped = 0;
  for (const Case& row : chosen) {
    const Outcome outcome = RunCase(machine, row, work);
    if (outcome.kind == Outcome::kPass) {
      ++passed;
      Print(L"PASS " + row.name);
    } else if (outcome.kind == Outcome::kFail) {
      ++failed;
      Print(L"FAIL " + row.name + L": " + outcome.why);
    } else {
      ++skipped;
      Print(L"SKIP " + row.name + L": " + outcome.why);
    }
  }
  RemoveProductKey(g_vendor_key_was_there);
  SetConsoleCtrlHandler(Interrupted, FALSE);
  if (keep || failed > 0) {
    Print(L"The work folder is kept: " + work);
  } else if (!RemoveTree(work)) {
    Print(L"The work folder could not be removed whole: " + work);
  }
  Print(std::to_wstring(passed) + L" passed, " + std::to_wstring(failed) + L" failed, " +
        std::to_wstring(skipped) + L" skipped");
  return failed > 0 ? 1 : 0;
}

}  // namespace
}  // namespace selftest

int wmain(int count, wchar_t** arguments) {
  int exit_code = 0;
  if (selftest::ActAsStandIn(&exit_code)) return exit_code;
  return selftest::SelfTest(count, arguments);
}
