#include "selftest/checks.h"

#include <aclapi.h>
#include <sddl.h>

#include "selftest/names.h"
#include "selftest/owners.h"
#include "testkit/fixture_io.h"
#include "selftest/verdicts.h"

namespace selftest {
namespace {

// |text| with every |from| replaced by |to|.
std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// |sddl| as Windows writes it back (aliases for well-known accounts), so
// that it compares with what Windows reads; empty when it is no list.
std::wstring AsWindowsWritesIt(const std::wstring& sddl) {
  Local<PSECURITY_DESCRIPTOR> built;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            built.Receive(), nullptr)) {
    return L"";
  }
  return AccessListText(built.get());
}

// |what| at |path| has an access list of exactly the entries of |wanted|
// (SDDL), with list flags among |flags|.
std::wstring CheckAccessListOf(const std::wstring& what, const std::wstring& path,
                               const std::wstring& wanted, const std::vector<std::wstring>& flags) {
  Local<PSECURITY_DESCRIPTOR> found;
  const DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             nullptr, nullptr, found.Receive());
  if (status != ERROR_SUCCESS) {
    return what + L"'s access list cannot be read, error " + std::to_wstring(status);
  }
  const std::wstring found_text = AccessListText(found.get());
  if (found_text.empty()) return what + L"'s access list cannot be written as SDDL";
  const std::wstring wanted_text = AsWindowsWritesIt(wanted);
  if (wanted_text.empty()) return L"the expected access list cannot be built";
  return AccessListDiffers(what, found_text, wanted_text, flags);
}

}  // namespace

// The staging folder is protected and grants full control, inherited by
// files and folders, to SYSTEM, the Administrators and the account that ran
// the launcher; its Data folder and a staged file have those three grants,
// inherited (ID), and nothing else. Windows may mark a list auto-inherited
// (AI) as it makes the folder or file; that is no grant.
std::wstring CheckAccessList(const Machine& machine, const Facts& facts) {
  const std::wstring staging = kStagingAccessStart + machine.user_sid + kStagingAccessEnd;
  const std::wstring inherited = Replaced(staging, L"D:P(", L"D:(");
  // As the installer started, read by the installer itself.
  fixture::Settings record;
  fixture::ReadSettings(facts.folder->installer_record, &record);
  const std::wstring at_start = fixture::Get(record, L"staging_list");
  std::wstring differs =
      AccessListDiffers(L"the staging folder, as the installer started,", at_start,
                        AsWindowsWritesIt(staging), {L"P", L"PAI"});
  if (differs.empty()) {
    differs = CheckAccessListOf(L"the staging folder", facts.staging, staging, {L"P", L"PAI"});
  }
  if (differs.empty()) {
    differs = CheckAccessListOf(L"the staged Data folder", facts.staging + L"\\data",
                                Replaced(inherited, L";OICI;", L";OICIID;"), {L"", L"AI"});
  }
  if (differs.empty()) {
    differs = CheckAccessListOf(std::wstring(L"the staged ") + kAutorunName,
                                facts.staging + L"\\" + kAutorunName,
                                Replaced(inherited, L";OICI;", L";ID;"), {L"", L"AI"});
  }
  return differs;
}

std::wstring CheckLogAccessList(const Machine& machine, const CaseFolder& folder) {
  const std::wstring path = folder.temp + L"\\" + kLogFileName;
  FileHandle log;
  log.Reset(CreateFileW(path.c_str(), READ_CONTROL,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (log.empty()) {
    return L"the log cannot be opened to read its access list, error " +
           std::to_wstring(GetLastError());
  }
  PSID owner = nullptr;
  Local<PSECURITY_DESCRIPTOR> descriptor;
  const DWORD status =
      GetSecurityInfo(log.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, descriptor.Receive());
  if (status != ERROR_SUCCESS) {
    return L"the log's owner and access list cannot be read, error " + std::to_wstring(status);
  }
  const std::wstring owner_text = SidText(owner);
  const std::wstring found = AccessListText(descriptor.get());
  const std::wstring wanted = AsWindowsWritesIt(kLogAccessStart + machine.user_sid + L")");
  if (found.empty() || wanted.empty()) return L"the log's access list cannot be written as SDDL";
  return LogAccessListDiffers(owner_text, found, wanted, {machine.user_sid, machine.owner_sid},
                              machine.wine);
}

}  // namespace selftest
