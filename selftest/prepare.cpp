#include "selftest/prepare.h"

#include <aclapi.h>
#include <sddl.h>

#include "selftest/expected_log.h"
#include "selftest/files.h"
#include "selftest/stand_in.h"
#include "tests/fixtures/fixture_io.h"

namespace selftest {
namespace {

std::string Plan(const std::vector<std::pair<std::wstring, std::wstring>>& entries) {
  std::wstring text;
  for (const auto& entry : entries) text += entry.first + L"=" + entry.second + L"\n";
  return fixture::ToUtf8(text);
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

}  // namespace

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
  bool ok = fixture::WriteFileBytes(folder->medium + L"\\" + kAutorunName,
                                    "[autorun]\r\nopen=SetupZRT.exe\r\n") &&
            fixture::WriteFileBytes(folder->medium + L"\\" + kProductIniName,
                                    "[Setup]\r\nProduct=ZRT\r\n") &&
            CopyFileW(machine.launcher.c_str(), (folder->medium + L"\\" + kLauncherName).c_str(),
                      FALSE);
  if (row.installer_on_medium) {
    std::vector<std::pair<std::wstring, std::wstring>> plan = {
        {L"role", L"installer"},
        {L"record", folder->installer_record},
        {L"exit", std::to_wstring(row.exit_code)},
        {L"key", kProductRegistryKey},
        {L"value", std::wstring(kBuildVersionValue) + L"=" + kCurrentVersion},
        {L"value", std::wstring(kProductCodeValue) + L"=" + kOnDeviceProductCode}};
    if (row.broadcasts) plan.push_back({L"broadcast", L"1"});
    if (row.setup_directory == SetupDirectory::kEmpty) {
      plan.push_back({L"value", std::wstring(kSetupDirectoryValue) + L"="});
    } else if (row.setup_directory != SetupDirectory::kMissing) {
      plan.push_back({L"value", std::wstring(kSetupDirectoryValue) + L"=" + folder->product});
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

}  // namespace selftest
