#include "platform/fake_platform.h"

#include <algorithm>
#include <cwchar>
#include <stdexcept>

#include "platform/error_codes.h"
#include "platform/fake_platform_internal.h"

namespace platform {

bool ParseSecurity(const std::wstring& sddl, FakePlatform::AccessList* list) {
  if (sddl.compare(0, 2, L"D:") != 0) return false;
  size_t at = 2;
  list->is_protected = sddl.compare(at, 1, L"P") == 0;
  if (list->is_protected) ++at;
  list->entries.clear();
  while (at < sddl.size()) {
    const size_t close = sddl.find(L')', at);
    if (sddl.compare(at, 3, L"(A;") != 0 || close == std::wstring::npos) return false;
    std::vector<std::wstring> fields;
    for (size_t start = at + 3;;) {
      const size_t end = std::min(sddl.find(L';', start), close);
      fields.push_back(sddl.substr(start, end - start));
      if (end == close) break;
      start = end + 1;
    }
    if (fields.size() != 5 || fields[1].empty() || fields[4].empty()) return false;
    list->entries.push_back({fields[0], fields[1], fields[4]});
    at = close + 1;
  }
  return true;
}

namespace {

// True when the SDDL ace flags |flags| ("OICIID") hold the two-letter
// |flag|; each flag takes two letters, so "IOID" holds no "OI".
bool HasFlag(const std::wstring& flags, const wchar_t* flag) {
  for (size_t at = 0; at + 1 < flags.size(); at += 2) {
    if (flags.compare(at, 2, flag) == 0) return true;
  }
  return false;
}

}  // namespace

void FakePlatform::SetOwner(const std::wstring& path, const std::wstring& sid) {
  const std::wstring key = Lower(Trimmed(Resolve(path)));
  if (files_.count(key) != 0) {
    Named(key).owner = sid;
  } else {
    folder_owners_[key] = sid;
  }
}

bool FakePlatform::OwnedByUser(const std::wstring& owner) const {
  return owner.empty() || owner == user_sid || owner == default_owner_sid;
}

void FakePlatform::SetSecurity(const std::wstring& path, const std::wstring& sddl) {
  AccessList list;
  if (!ParseSecurity(sddl, &list)) throw std::invalid_argument("not SDDL the fake reads");
  const std::wstring key = Lower(Trimmed(Resolve(path)));
  if (files_.count(key) != 0) {
    Named(key).security = list;
  } else {
    security_[key] = list;
  }
}

FakePlatform::AccessList FakePlatform::Security(const std::wstring& path) const {
  const std::wstring key = Lower(Trimmed(Resolve(path)));
  if (files_.count(key) != 0) return Named(key).security;
  auto it = security_.find(key);
  return it == security_.end() ? AccessList() : it->second;
}

// What a new entry inherits (secauthz/ace-inheritance-rules), each entry
// marked as inherited (ID). In a folder: an entry that passes on to folders
// (CI) is in effect there (no IO), and passes on further unless it stops at
// the children (NP); one that passes on to files only (OI) is kept for the
// files below, in effect nowhere there (OI IO). In a file: every entry that
// passes on to files (OI). That CREATOR OWNER becomes the creator is not
// modelled.
std::vector<FakePlatform::AccessEntry> FakePlatform::Inherited(const std::wstring& path,
                                                               bool folder) const {
  std::vector<AccessEntry> entries;
  for (const AccessEntry& entry : Security(ParentOf(path)).entries) {
    const bool to_folders = HasFlag(entry.flags, L"CI");
    const bool to_files = HasFlag(entry.flags, L"OI");
    const bool no_further = HasFlag(entry.flags, L"NP");
    std::wstring flags;
    if (!folder) {
      if (!to_files) continue;
    } else if (to_folders) {
      if (!no_further) flags = to_files ? L"OICI" : L"CI";
    } else if (to_files && !no_further) {
      flags = L"OIIO";
    } else {
      continue;
    }
    entries.push_back({flags + L"ID", entry.rights, entry.sid});
  }
  return entries;
}

bool FakePlatform::IsPrivate(const AccessList& list) const {
  for (const AccessEntry& entry : list.entries) {
    const bool allowed = entry.sid == L"SY" || entry.sid == L"BA" || entry.sid == user_sid;
    if (HasFlag(entry.flags, L"ID") || !allowed) return false;
  }
  return true;
}

bool FakePlatform::UserSid(wchar_t* text, uint32_t units) {
  Record("UserSid");
  if (Failing("UserSid")) return false;
  if (user_sid.size() + 1 > units) {
    last_error_ = kInsufficientBuffer;
    return false;
  }
  std::wmemcpy(text, user_sid.c_str(), user_sid.size() + 1);
  return true;
}

bool FakePlatform::HeldFolderFacts(Handle folder, const wchar_t*, FolderFacts* facts) {
  Record("HeldFolderFacts");
  if (Failing("HeldFolderFacts")) return false;
  const std::wstring& key = held_folders_.at(folder);
  auto owner = folder_owners_.find(key);
  facts->owned = OwnedByUser(owner == folder_owners_.end() ? L"" : owner->second);
  facts->no_access_lists = !persistent_acls;
  facts->private_list = IsPrivate(Security(key));
  return true;
}

bool FakePlatform::LogFileFacts(Handle file, const wchar_t*, FileFacts* facts) {
  Record("LogFileFacts");
  if (Failing("LogFileFacts")) return false;
  const FilePtr& opened = log_streams_.at(file);
  facts->links = opened->link_target.empty() ? NameCount(opened) : 1;
  facts->reparse_point = !opened->link_target.empty();
  facts->owned = OwnedByUser(opened->owner);
  facts->no_access_lists = !persistent_acls;
  facts->private_list = IsPrivate(opened->security);
  return true;
}

}  // namespace platform
