#include "selftest/checks.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "selftest/names.h"

namespace selftest {
namespace {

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

// |text| with every |from| replaced by |to|.
std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// |what| at |path| has an access list of exactly the entries of |wanted|
// (SDDL), with list flags among |flags|.
std::wstring CheckAccessListOf(const std::wstring& what, const std::wstring& path,
                               const std::wstring& wanted, const std::vector<std::wstring>& flags) {
  PSECURITY_DESCRIPTOR found = nullptr;
  const DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             nullptr, nullptr, &found);
  if (status != ERROR_SUCCESS) {
    return what + L"'s access list cannot be read, error " + std::to_wstring(status);
  }
  const std::wstring found_text = AccessListText(found);
  LocalFree(found);
  // Nothing to compare: ParseSddl needs at least "D:".
  if (found_text.empty()) return what + L"'s access list cannot be written as SDDL";
  PSECURITY_DESCRIPTOR built = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wanted.c_str(), SDDL_REVISION_1,
                                                            &built, nullptr)) {
    return L"the expected access list cannot be built, error " + std::to_wstring(GetLastError());
  }
  const std::wstring wanted_text = AccessListText(built);
  LocalFree(built);
  if (wanted_text.empty()) return L"the expected access list cannot be written as SDDL";
  const Sddl have = ParseSddl(found_text);
  if (std::find(flags.begin(), flags.end(), have.flags) == flags.end() ||
      have.entries != ParseSddl(wanted_text).entries) {
    return what + L"'s access list is " + found_text + L", expected " + wanted_text;
  }
  return L"";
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
  std::wstring differs = CheckAccessListOf(L"the staging folder", facts.staging, staging,
                                           {L"P", L"PAI"});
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

}  // namespace selftest
