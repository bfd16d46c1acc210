#include "selftest/prepare.h"

#include <aclapi.h>
#include <sddl.h>

#include "selftest/can_judge.h"
#include "selftest/expected_log.h"
#include "selftest/files.h"
#include "selftest/names.h"
#include "selftest/owners.h"
#include "selftest/stand_in.h"
#include "testkit/fixture_io.h"

namespace selftest {
namespace {

// Writes one "key=value" line per entry, in order, so {role, installer} becomes "role=installer".
// Keys may repeat, as "value" does for the installer, and a map would lose that. Nothing is
// escaped, so a line break inside a value would split its line.
std::string Plan(const std::vector<std::pair<std::wstring, std::wstring>>& entries) {
  std::wstring text;
  for (const auto& entry : entries) text += entry.first + L"=" + entry.second + L"\n";
  return fixture::ToUtf8(text);
}

// SeRestorePrivilege, enabled for as long as this lives and then set back to
// what it was (PreviousState), so that the rest of the run has the token it
// began with. |error| is 0, 1300 when the token does not hold it, or why the
// token could not be adjusted.
class RestorePrivilege {
 public:
  RestorePrivilege() {
    TOKEN_PRIVILEGES enable = {};
    enable.PrivilegeCount = 1;
    enable.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          token_.Receive()) ||
        !LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &enable.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token_.get(), FALSE, &enable, sizeof(previous_), &previous_,
                               &size)) {
      error = GetLastError();
      return;
    }
    // Success with ERROR_NOT_ALL_ASSIGNED: the token does not hold it.
    error = GetLastError();
    adjusted_ = true;
  }
  ~RestorePrivilege() {
    if (adjusted_) AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
  }
  RestorePrivilege(const RestorePrivilege&) = delete;
  RestorePrivilege& operator=(const RestorePrivilege&) = delete;

  DWORD error = 0;

 private:
  Handle token_;
  TOKEN_PRIVILEGES previous_ = {};  // one privilege: the one changed
  bool adjusted_ = false;
};

// Makes LOCAL SERVICE the owner of |path|, as if that account had made it:
// SetSecurityInfo with the restore privilege, which lets an administrator
// name any owner. 0, or the error; |privilege_error| is the privilege's.
DWORD GiveToLocalService(const std::wstring& path, DWORD* privilege_error) {
  RestorePrivilege privilege;
  *privilege_error = privilege.error;
  if (privilege.error != 0) return privilege.error;
  Local<PSID> local_service;
  if (!ConvertStringSidToSidW(kLocalServiceSid, local_service.Receive())) return GetLastError();
  FileHandle file;
  file.Reset(CreateFileW(path.c_str(), WRITE_OWNER, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.empty()) return GetLastError();
  return SetSecurityInfo(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                         local_service.get(), nullptr, nullptr, nullptr);
}

// Writes |bytes| to a new file at |path| with the access list |sddl|: 0, or
// the error.
DWORD WriteWithAccessList(const std::wstring& path, const std::wstring& sddl,
                          const std::string& bytes) {
  Local<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            descriptor.Receive(), nullptr)) {
    return GetLastError();
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.get(), FALSE};
  FileHandle file;
  file.Reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.empty()) return GetLastError();
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                 nullptr)) {
    return GetLastError();
  }
  return 0;
}

}  // namespace

// The owner of |path| as SID text; empty when it cannot be read.
std::wstring OwnerOf(const std::wstring& path) {
  PSID owner = nullptr;
  Local<PSECURITY_DESCRIPTOR> descriptor;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, descriptor.Receive()) != ERROR_SUCCESS) {
    return L"";
  }
  return SidText(owner);
}

Outcome Prepare(const Machine& machine, const Case& row, const std::wstring& root,
                CaseFolder* folder) {
  folder->root = root;
  folder->medium = root + L"\\medium";
  folder->temp = row.temp_units ? PathOfLength(root + L"\\temp", row.temp_units)
                                : root + L"\\" + row.temp_name;
  if (row.temp_units) {
    Excuses facts;
    facts.temp_length = {row.temp_units, folder->temp.size()};
    const Outcome excused = Excused(facts);
    if (excused.kind == Outcome::kSkip) return excused;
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
    return Fail(L"cannot make the case's folders, error " + std::to_wstring(GetLastError()));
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
    if (row.sends_command) plan.push_back({L"command", L"1"});
    if (row.sends_command_at_start) plan.push_back({L"command_at_start", L"1"});
    if (row.access_list) plan.push_back({L"staging_list", L"1"});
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
    ok = ok && fixture::WriteFileBytes(folder->linked, kLinkedBytes);
  }
  if (!ok) return Fail(L"cannot prepare the case's files, error " + std::to_wstring(GetLastError()));
  if (row.log_hard_link &&
      !CreateHardLinkW((folder->temp + L"\\" + kLogFileName).c_str(), folder->linked.c_str(),
                       nullptr)) {
    Excuses facts;
    facts.hard_link_error = GetLastError();
    const Outcome excused = Excused(facts);
    if (excused.kind == Outcome::kSkip) return excused;
    return Fail(L"CreateHardLinkW failed without an error code");
  }
  if (row.log_planted_file) {
    const std::wstring log = folder->temp + L"\\" + kLogFileName;
    if (!fixture::WriteFileBytes(log, kLinkedBytes)) {
      return Fail(L"cannot plant a file at the log's name, error " + std::to_wstring(GetLastError()));
    }
    DWORD privilege_error = 0;
    const DWORD error = GiveToLocalService(log, &privilege_error);
    if (error != 0 && privilege_error != kNotAllAssigned) {
      return Fail(L"cannot give the planted file to LOCAL SERVICE, error " + std::to_wstring(error));
    }
    // The owner is read back: a volume may take an owner and keep another.
    Excuses facts;
    facts.planted_owner = Excuses::PlantedOwner{privilege_error, OwnerOf(log), kLocalServiceSid};
    const Outcome excused = Excused(facts);
    if (excused.kind == Outcome::kSkip) return excused;
  }
  if (row.log_planted_foreign_list) {
    // The launcher's own list and more: a list that merely holds the
    // launcher's grants is not its own.
    const std::wstring foreign = kLogAccessStart + machine.user_sid + L")(A;;FR;;;WD)";
    const DWORD error =
        WriteWithAccessList(folder->temp + L"\\" + kLogFileName, foreign, kLinkedBytes);
    if (error != 0) {
      return Fail(L"cannot plant a file at the log's name, error " + std::to_wstring(error));
    }
  }
  if (!SetProductKey(row.registry)) return Fail(L"cannot set the product key");
  return Outcome{};
}

}  // namespace selftest
