#include "selftest/verdicts.h"

#include <algorithm>

namespace selftest {
namespace {

// The account an entry "(type;flags;rights;object;inherited object;account)"
// is for.
std::wstring Grantee(const std::wstring& entry) {
  const size_t last = entry.find_last_of(L';');
  return last == std::wstring::npos ? entry : entry.substr(last + 1, entry.size() - last - 2);
}

}  // namespace

Sddl ParseSddl(const std::wstring& text) {
  Sddl sddl;
  const size_t start = text.compare(0, 2, L"D:") == 0 ? 2 : 0;
  const size_t first = text.find(L'(');
  sddl.flags = text.substr(start, first == std::wstring::npos ? std::wstring::npos : first - start);
  for (size_t at = first; at != std::wstring::npos; at = text.find(L'(', at + 1)) {
    sddl.entries.push_back(text.substr(at, text.find(L')', at) - at + 1));
  }
  std::sort(sddl.entries.begin(), sddl.entries.end());
  return sddl;
}

std::wstring AccessListDiffers(const std::wstring& what, const std::wstring& found,
                               const std::wstring& wanted, const std::vector<std::wstring>& flags) {
  const Sddl have = ParseSddl(found);
  if (std::find(flags.begin(), flags.end(), have.flags) == flags.end() ||
      have.entries != ParseSddl(wanted).entries) {
    return what + L"'s access list is " + found + L", expected " + wanted;
  }
  return L"";
}

std::wstring LogAccessListDiffers(const std::wstring& owner, const std::wstring& found,
                                  const std::wstring& wanted,
                                  const std::vector<std::wstring>& owners, bool grantees_only) {
  if (std::find(owners.begin(), owners.end(), owner) == owners.end()) {
    return L"the log's owner is " + owner + L", not the account that ran the launcher";
  }
  if (!grantees_only) return AccessListDiffers(L"the log", found, wanted, {L"P", L"PAI"});
  std::vector<std::wstring> allowed;
  for (const std::wstring& entry : ParseSddl(wanted).entries) allowed.push_back(Grantee(entry));
  for (const std::wstring& entry : ParseSddl(found).entries) {
    if (std::find(allowed.begin(), allowed.end(), Grantee(entry)) == allowed.end()) {
      return L"the log's access list is " + found + L": it grants " + Grantee(entry) +
             L", whom the launcher's list " + wanted + L" does not";
    }
  }
  return L"";
}

std::wstring NothingDone(const Traces& traces) {
  if (traces.wrote_log || traces.made_files || traces.started_programs) return L"";
  return L"the launcher wrote no log and started nothing";
}

}  // namespace selftest
