#include "platform/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <type_traits>

namespace platform {
namespace {

// Windows status codes the fake answers with.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kBufferOverflow = 111;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kStillActive = 259;

// MAX_PATH, in UTF-16 units with the terminator. Without long-path support a
// path holds at most this (fileio/maximum-file-path-limitation); a few calls
// want room for more behind the path.
constexpr size_t kMaxPath = 260;
constexpr size_t kMaxFileUnits = kMaxPath - 1;  // a file path
// CreateDirectoryW: MAX_PATH-12 with the terminator, so that an 8.3 name
// still fits inside (api/fileapi/nf-fileapi-createdirectoryw).
constexpr size_t kMaxDirectoryUnits = kMaxPath - 12 - 1;
// GetTempFileNameW: at most MAX_PATH-14 characters, or it fails with 111
// (api/fileapi/nf-fileapi-gettempfilenamew).
constexpr size_t kMaxTempDirectoryUnits = kMaxPath - 14;

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring ParentOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Drops a trailing backslash, except after a drive ("C:\").
std::wstring Trimmed(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

// Reads SDDL of the one form the launcher writes, a DACL of allow entries:
// "D:", "P" if protected, then "(A;flags;rights;;;sid)" for each entry.
// Anything else fails, as ConvertStringSecurityDescriptorToSecurityDescriptorW
// fails with 87 on text it cannot read.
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

// True when the SDDL ace flags |flags| ("OICIID") hold the two-letter
// |flag|; each flag takes two letters, so "IOID" holds no "OI".
bool HasFlag(const std::wstring& flags, const wchar_t* flag) {
  for (size_t at = 0; at + 1 < flags.size(); at += 2) {
    if (flags.compare(at, 2, flag) == 0) return true;
  }
  return false;
}

}  // namespace

FakePlatform::FakePlatform() {
  AddDirectory(Trimmed(temp_path));
  AddDirectory(current_directory);
}

void FakePlatform::SetValue(const std::wstring& name, const std::wstring& text) {
  std::vector<uint8_t> bytes((text.size() + 1) * sizeof(wchar_t));
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  SetValueBytes(name, std::move(bytes));
}

void FakePlatform::SetValueBytes(const std::wstring& name, std::vector<uint8_t> bytes) {
  product_key_exists = true;
  values_[Lower(name)] = std::move(bytes);
}

void FakePlatform::AddDirectory(const std::wstring& path) {
  std::wstring full = Trimmed(Resolve(path));
  for (std::wstring dir = full; !dir.empty() && !DirectoryExists(dir); dir = ParentOf(dir)) {
    directories_[Lower(dir)] = dir;
    if (dir.size() <= 3) break;
  }
}

void FakePlatform::AddFile(const std::wstring& path, const std::string& content) {
  std::wstring full = Resolve(path);
  AddDirectory(ParentOf(full));
  auto file = std::make_shared<FileData>();
  file->content = content;
  file->security.entries = Inherited(full, false);
  files_[Lower(full)] = Name{full, file};
}

void FakePlatform::SetReadOnly(const std::wstring& path) {
  Named(Lower(Resolve(path))).read_only = true;
}

bool FakePlatform::IsReadOnly(const std::wstring& path) const {
  auto it = files_.find(Lower(Resolve(path)));
  return it != files_.end() && it->second.file->read_only;
}

void FakePlatform::HoldOpen(const std::wstring& path) {
  Named(Lower(Resolve(path))).held_open = true;
}

void FakePlatform::ReleaseHold(const std::wstring& path) {
  Named(Lower(Resolve(path))).held_open = false;
}

void FakePlatform::SetOwner(const std::wstring& path, const std::wstring& sid) {
  const std::wstring key = Lower(Trimmed(Resolve(path)));
  if (files_.count(key) != 0) {
    Named(key).owner = sid;
  } else {
    folder_owners_[key] = sid;
  }
}

bool FakePlatform::MoveFolder(const std::wstring& from, const std::wstring& to) {
  const std::wstring source = Lower(Trimmed(Resolve(from)));
  const std::wstring target = Trimmed(Resolve(to));
  if (!DirectoryExists(source)) {
    last_error_ = DirectoryExists(ParentOf(source)) ? kFileNotFound : kPathNotFound;
    return false;
  }
  auto under = [&](const std::wstring& key) {
    return key == source || key.compare(0, source.size() + 1, source + L"\\") == 0;
  };
  // A rename opens the folder for deletion, which every handle without
  // FILE_SHARE_DELETE refuses; the current directory is held so too.
  bool held = under(Lower(current_directory));
  for (const auto& folder : held_folders_) held = held || under(folder.second);
  if (held) {
    last_error_ = kSharingViolation;
    return false;
  }
  if (DirectoryExists(target) || FileExists(target)) {
    last_error_ = kAlreadyExists;
    return false;
  }
  // Everything at or below the folder moves: keys, and the names kept in
  // values.
  auto moved = [&](const std::wstring& path) { return target + path.substr(source.size()); };
  auto move_entries = [&](auto& entries, auto moved_value) {
    std::remove_reference_t<decltype(entries)> kept;
    for (const auto& entry : entries) {
      if (under(entry.first)) {
        kept[Lower(moved(entry.first))] = moved_value(entry.second);
      } else {
        kept.insert(entry);
      }
    }
    entries = std::move(kept);
  };
  auto same = [](const auto& value) { return value; };
  move_entries(directories_, [&](const std::wstring& name) { return moved(name); });
  move_entries(files_, [&](const Name& name) { return Name{moved(name.name), name.file}; });
  move_entries(folder_owners_, same);
  move_entries(security_, same);
  return true;
}

bool FakePlatform::FileExists(const std::wstring& path) const {
  return files_.count(Lower(Resolve(path))) != 0;
}

bool FakePlatform::DirectoryExists(const std::wstring& path) const {
  return directories_.count(Lower(Trimmed(Resolve(path)))) != 0;
}

std::string FakePlatform::FileContent(const std::wstring& path) const {
  auto it = files_.find(Lower(Resolve(path)));
  return it == files_.end() ? std::string() : it->second.file->content;
}

void FakePlatform::AddHardLink(const std::wstring& name, const std::wstring& existing) {
  const std::wstring full = Resolve(name);
  AddDirectory(ParentOf(full));
  files_[Lower(full)] = Name{full, files_.at(Lower(Resolve(existing))).file};
}

void FakePlatform::AddSymbolicLink(const std::wstring& name, const std::wstring& target) {
  const std::wstring full = Resolve(name);
  AddDirectory(ParentOf(full));
  auto link = std::make_shared<FileData>();
  link->link_target = Resolve(target);
  files_[Lower(full)] = Name{full, link};
}

bool FakePlatform::HeldOpen(const std::wstring& key) const {
  auto it = files_.find(key);
  if (it == files_.end()) return false;
  if (it->second.file->held_open) return true;
  for (const auto& log : log_streams_) {
    if (log.second == it->second.file) return true;
  }
  return false;
}

unsigned FakePlatform::NameCount(const FilePtr& file) const {
  unsigned count = 0;
  for (const auto& name : files_) count += name.second.file == file ? 1 : 0;
  return count;
}

bool FakePlatform::OwnedByUser(const std::wstring& owner) const {
  return owner.empty() || owner == user_sid || owner == default_owner_sid;
}

void FakePlatform::Record(const std::string& call) {
  if (in_before_call_) return;  // another process's call, not the launcher's
  calls.push_back(call);
  if (!before_call) return;
  in_before_call_ = true;
  before_call(*this, call);
  in_before_call_ = false;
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

std::vector<std::wstring> FakePlatform::Entries() const {
  std::vector<std::wstring> all;
  for (const auto& dir : directories_) all.push_back(dir.second + L"\\");
  for (const auto& name : files_) all.push_back(name.second.name);
  std::sort(all.begin(), all.end());
  return all;
}

bool FakePlatform::Failing(const std::string& operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return false;
  last_error_ = it->second;
  return true;
}

void FakePlatform::FailOn(const std::string& operation, const std::wstring& path,
                          uint32_t error) {
  path_failures_[{operation, Lower(Trimmed(Resolve(path)))}] = error;
}

bool FakePlatform::FailingOn(const std::string& operation, const std::wstring& path) {
  auto it = path_failures_.find({operation, Lower(Trimmed(Resolve(path)))});
  if (it == path_failures_.end()) return Failing(operation);
  last_error_ = it->second;
  return true;
}

// Which code a path over the limit gets is undocumented for CopyFileW,
// DeleteFileW, CreateDirectoryW and SetCurrentDirectoryW; CreateHardLinkW's
// page names 3 (api/winbase/nf-winbase-createhardlinkw), and the launcher
// takes 206 alike.
bool FakePlatform::TooLong(const std::wstring& path, size_t units) {
  if (!path_limit || Resolve(path).size() <= units) return false;
  last_error_ = kPathNotFound;
  return true;
}

// 2 when the file alone is missing, 3 when a folder on its path is
// (debug/system-error-codes--0-499-).
bool FakePlatform::Missing(const std::wstring& path) {
  const std::wstring full = Resolve(path);
  if (files_.count(Lower(full)) != 0) return false;
  last_error_ = DirectoryExists(ParentOf(full)) ? kFileNotFound : kPathNotFound;
  return true;
}

std::wstring FakePlatform::Resolve(const std::wstring& path) const {
  // The Win32 file and device namespaces name the same files as the plain
  // forms: "\\?\UNC\server\share" is "\\server\share", and "\\?\C:\" and
  // "\\.\C:\" are "C:\" (fileio/naming-a-file).
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) {
    return path.substr(4);
  }
  if (path.size() >= 2 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'))) {
    return path;
  }
  std::wstring base = current_directory;
  if (!path.empty() && path[0] == L'\\') return base.substr(0, 2) + path;  // drive root
  if (base.empty() || base.back() != L'\\') base += L'\\';
  return base + path;
}

Handle FakePlatform::NewHandle(const std::string& label) {
  Handle handle = reinterpret_cast<Handle>(next_handle_);
  next_handle_ += 4;
  handles_[handle] = label;
  return handle;
}

std::string FakePlatform::LabelOf(Handle handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? std::string("unknown") : it->second;
}

void FakePlatform::LoadText(Handle, unsigned id, wchar_t* buffer, int units) {
  Record("LoadText " + std::to_string(id));
  const std::wstring text = id == 103 ? L"Launchet" : id == 132 ? L"LAUNCHET" : L"";
  std::wcsncpy(buffer, text.c_str(), static_cast<size_t>(units));
}

void FakePlatform::RegisterMainWindowClass(Handle, const wchar_t* class_name) {
  Record("RegisterMainWindowClass");
  if (!Failing("RegisterMainWindowClass")) registered_class = class_name;
}

int FakePlatform::RunMessageLoop(Handle) {
  Record("RunMessageLoop");
  return 0;  // the quit message posted when the window was destroyed
}

Handle FakePlatform::CreateMainWindow(Handle, const wchar_t* class_name, const wchar_t*) {
  Record("CreateMainWindow");
  if (Failing("CreateMainWindow")) return nullptr;
  if (registered_class.empty() || registered_class != class_name) {
    last_error_ = 1407;  // ERROR_CANNOT_FIND_WND_CLASS
    return nullptr;
  }
  return NewHandle("window");
}

void FakePlatform::DestroyMainWindow(Handle window) {
  Record("DestroyMainWindow " + LabelOf(window));
}

long FakePlatform::RegistryOpen(const wchar_t* subkey, Handle* key) {
  Record("RegistryOpen");
  *key = nullptr;
  if (Failing("RegistryOpen")) return static_cast<long>(last_error_);
  if (!product_key_exists || Lower(subkey) != L"software\\kestrane\\zrt") return kFileNotFound;
  *key = NewHandle("key");
  return 0;
}

long FakePlatform::RegistryQuery(Handle key, const wchar_t* name, void* data,
                                 uint32_t* bytes) {
  Record("RegistryQuery");
  if (key == nullptr || LabelOf(key) != "key") return kInvalidHandle;
  auto it = values_.find(Lower(name));
  if (it == values_.end()) return kFileNotFound;
  const uint32_t size = static_cast<uint32_t>(it->second.size());
  // Without a buffer only the size is asked for, and given with success
  // (api/winreg/nf-winreg-regqueryvalueexw).
  if (data != nullptr && size > *bytes) {
    // The buffer's content is undefined then: here the value's first bytes,
    // unterminated, which a caller must not take for the value.
    std::memcpy(data, it->second.data(), *bytes);
    *bytes = size;
    return kMoreData;
  }
  if (data != nullptr && size != 0) std::memcpy(data, it->second.data(), size);
  *bytes = size;
  return 0;
}

void FakePlatform::RegistryClose(Handle key) {
  Record("RegistryClose");
  handles_.erase(key);
}

uint32_t FakePlatform::TempPath(uint32_t size, wchar_t* buffer) {
  Record("TempPath");
  if (Failing("TempPath")) return 0;
  if (temp_path.size() + 1 > size) return static_cast<uint32_t>(temp_path.size() + 1);
  std::wmemcpy(buffer, temp_path.c_str(), temp_path.size() + 1);
  return static_cast<uint32_t>(temp_path.size());
}

uint32_t FakePlatform::TempFileName(const wchar_t* directory, const wchar_t* prefix,
                                    wchar_t* name) {
  Record("TempFileName");
  if (Failing("TempFileName")) return 0;
  if (path_limit && std::wcslen(directory) > kMaxTempDirectoryUnits) {
    last_error_ = kBufferOverflow;
    return 0;
  }
  if (!DirectoryExists(directory)) {
    last_error_ = kPathNotFound;
    return 0;
  }
  std::wstring base = directory;
  if (base.back() != L'\\') base += L'\\';
  base += std::wstring(prefix).substr(0, 3);
  // From a name that is taken it counts up until one is free
  // (api/fileapi/nf-fileapi-gettempfilenamew).
  std::wstring full;
  do {
    wchar_t unique[16];
    std::swprintf(unique, 16, L"%X.tmp", temp_counter_++);
    full = base + unique;
  } while (FileExists(full) || DirectoryExists(full));
  AddFile(full);
  std::wmemcpy(name, full.c_str(), full.size() + 1);
  return temp_counter_ - 1;
}

int FakePlatform::Unlink(const wchar_t* path) {
  Record("Unlink");
  return files_.erase(Lower(Resolve(path))) != 0 ? 0 : -1;
}

bool FakePlatform::MakeDirectory(const wchar_t* path, const wchar_t* security) {
  Record("MakeDirectory");
  if (FailingOn("MakeDirectory", path) || TooLong(path, kMaxDirectoryUnits)) return false;
  return CreateFolder(path, security);
}

bool FakePlatform::CreateFolder(const std::wstring& path, const wchar_t* security) {
  AccessList list;
  if (security != nullptr && !ParseSecurity(security, &list)) {
    last_error_ = kInvalidParameter;
    return false;
  }
  std::wstring full = Trimmed(Resolve(path));
  if (DirectoryExists(full) || FileExists(full)) {
    last_error_ = kAlreadyExists;
    return false;
  }
  if (!DirectoryExists(ParentOf(full))) {
    last_error_ = kPathNotFound;
    return false;
  }
  directories_[Lower(full)] = full;
  if (!list.is_protected) {
    const std::vector<AccessEntry> inherited = Inherited(full, true);
    list.entries.insert(list.entries.end(), inherited.begin(), inherited.end());
  }
  security_[Lower(full)] = list;
  return true;
}

Handle FakePlatform::CreateHeldFolder(const wchar_t* path, const wchar_t* security) {
  Record("CreateHeldFolder");
  if (FailingOn("CreateHeldFolder", path) || TooLong(path, kMaxDirectoryUnits) ||
      !CreateFolder(path, security)) {
    return nullptr;
  }
  Handle folder = NewHandle("folder");
  held_folders_[folder] = Lower(Trimmed(Resolve(path)));
  return folder;
}

bool FakePlatform::CopyOver(const wchar_t* source, const wchar_t* destination) {
  Record("CopyOver");
  if (TooLong(source, kMaxFileUnits) || TooLong(destination, kMaxFileUnits) ||
      Missing(source)) {
    return false;
  }
  const FileData& from = Named(Lower(Resolve(source)));
  if (HeldOpen(Lower(Resolve(source)))) {
    last_error_ = kSharingViolation;
    return false;
  }
  std::wstring target = Resolve(destination);
  if (!DirectoryExists(ParentOf(target))) {
    last_error_ = kPathNotFound;
    return false;
  }
  if (HeldOpen(Lower(target))) {
    last_error_ = kSharingViolation;
    return false;
  }
  // A folder is no file to write, as for the log.
  if (DirectoryExists(target)) {
    last_error_ = kAccessDenied;
    return false;
  }
  // Overwriting is allowed, but not over a read-only file
  // (api/winbase/nf-winbase-copyfile).
  if (IsReadOnly(target)) {
    last_error_ = kAccessDenied;
    return false;
  }
  // An existing destination is overwritten in place: the same file, under
  // every name it has.
  if (files_.count(Lower(target)) == 0) AddFile(target);
  FileData& to = Named(Lower(target));
  to.read_only = from.read_only;
  if (FailingOn("CopyOver", target)) {
    to.content = from.content.substr(0, from.content.size() / 2);
    return false;
  }
  to.content = from.content;
  return true;
}

bool FakePlatform::RemoveFile(const wchar_t* path) {
  Record("RemoveFile");
  if (FailingOn("RemoveFile", path) || TooLong(path, kMaxFileUnits)) return false;
  // A folder is no file to delete: access denied, not "not found".
  if (DirectoryExists(path)) {
    last_error_ = kAccessDenied;
    return false;
  }
  if (Missing(path)) return false;
  const std::wstring key = Lower(Resolve(path));
  // The attribute must be cleared first (api/winbase/nf-winbase-deletefile).
  if (Named(key).read_only) {
    last_error_ = kAccessDenied;
    return false;
  }
  if (HeldOpen(key)) {
    last_error_ = kSharingViolation;
    return false;
  }
  // The name goes; the file stays under its other names.
  files_.erase(key);
  return true;
}

void FakePlatform::ClearReadOnly(const wchar_t* path) {
  Record("ClearReadOnly");
  auto it = files_.find(Lower(Resolve(path)));
  if (it != files_.end()) it->second.file->read_only = false;
}

bool FakePlatform::ChangeDirectory(const wchar_t* path) {
  Record("ChangeDirectory");
  // Room for a trailing backslash is kept: MAX_PATH-2 characters without
  // one, MAX_PATH-1 with it (api/winbase/nf-winbase-setcurrentdirectory).
  const std::wstring wanted = path;
  const bool has_backslash = !wanted.empty() && wanted.back() == L'\\';
  if (TooLong(wanted, has_backslash ? kMaxPath - 1 : kMaxPath - 2)) return false;
  if (!DirectoryExists(path)) {
    last_error_ = DirectoryExists(ParentOf(Trimmed(Resolve(path)))) ? kFileNotFound
                                                                      : kPathNotFound;
    return false;
  }
  current_directory = Trimmed(Resolve(path));
  return true;
}

uint32_t FakePlatform::CurrentDirectory(uint32_t size, wchar_t* buffer) {
  Record("CurrentDirectory");
  if (Failing("CurrentDirectory")) return 0;
  if (current_directory.size() + 1 > size) {
    return static_cast<uint32_t>(current_directory.size() + 1);
  }
  std::wmemcpy(buffer, current_directory.c_str(), current_directory.size() + 1);
  return static_cast<uint32_t>(current_directory.size());
}

long FakePlatform::ComInitialize() {
  Record("ComInitialize");
  ++com_depth;
  return 0;
}

void FakePlatform::ComUninitialize() {
  Record("ComUninitialize");
  --com_depth;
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

bool FakePlatform::SystemVersion(WindowsVersion* out) {
  Record("SystemVersion");
  *out = version;
  return true;
}

bool FakePlatform::WindowStationVisible() {
  Record("WindowStationVisible");
  return window_station_visible;
}

bool FakePlatform::ShellStart(const wchar_t* verb, const wchar_t* file,
                              const wchar_t* directory, bool error_box, Handle* process) {
  Record("ShellStart");
  shell_executes.push_back({verb != nullptr, verb ? verb : L"", file,
                            directory ? directory : L"", directory != nullptr, error_box});
  *process = nullptr;
  // The error box, unless it is not allowed (SEE_MASK_FLAG_NO_UI), shows on
  // a failure and stays until someone closes it.
  auto failed = [&](uint32_t error) {
    last_error_ = error;
    if (error_box && !window_station_visible) invisible_box = true;
    return false;
  };
  if (Failing("ShellStart")) return failed(last_error_);
  if (!FileExists(file)) return failed(kFileNotFound);
  if (HeldOpen(Lower(Resolve(file)))) return failed(kSharingViolation);
  if (on_shell_execute) on_shell_execute(*this);
  if (failures_.count("ShellStartNoProcess") != 0) return true;
  *process = NewHandle("process");
  ++open_handles;
  return true;
}

bool FakePlatform::ProbeForStart(const wchar_t* path) {
  Record("ProbeForStart");
  ticks += probe_ms;
  if (FailingOn("ProbeForStart", path) || TooLong(path, kMaxFileUnits) || Missing(path)) {
    return false;
  }
  if (HeldOpen(Lower(Resolve(path)))) {
    last_error_ = kSharingViolation;
    return false;
  }
  return true;
}

WaitResult FakePlatform::WaitAnswering(Handle object, uint32_t milliseconds) {
  Record(object != nullptr ? "WaitAnswering " + LabelOf(object) : "WaitAnswering");
  // What was sent before the call, or during it (before_call), is answered.
  answered_messages += sent_messages;
  sent_messages = 0;
  if (Failing("WaitAnswering")) return WaitResult::kFailed;
  if (object != nullptr) {
    ended_processes_.insert(object);
    return WaitResult::kEnded;
  }
  ticks += milliseconds;
  return WaitResult::kTimedOut;
}

bool FakePlatform::ProcessExitCode(Handle process, uint32_t* code) {
  Record("ProcessExitCode " + LabelOf(process));
  if (Failing("ProcessExitCode")) return false;
  // A process still running answers at once, with a code that a real exit
  // code can also be (api/processthreadsapi/nf-processthreadsapi-getexitcodeprocess).
  *code = ended_processes_.count(process) != 0 ? installer_exit_code : kStillActive;
  return true;
}

void FakePlatform::CloseProcessHandle(Handle handle) {
  Record("CloseProcessHandle " + LabelOf(handle));
  if (handles_.erase(handle) != 0) --open_handles;
}

bool FakePlatform::StartProcess(const wchar_t* application, wchar_t* command_line,
                                Handle* process, Handle* thread) {
  Record("StartProcess");
  started.push_back({application, command_line, current_directory});
  if (Failing("StartProcess") || Missing(application)) return false;
  *process = NewHandle("process");
  *thread = NewHandle("thread");
  open_handles += 2;
  return true;
}

wchar_t* FakePlatform::SystemMessage(uint32_t code) {
  Record("SystemMessage");
  static const std::map<uint32_t, std::wstring> kTexts = {
      {0, L"The operation completed successfully.\r\n"},
      {2, L"The system cannot find the file specified.\r\n"},
      {3, L"The system cannot find the path specified.\r\n"},
      {5, L"Access is denied.\r\n"},
      {6, L"The handle is invalid.\r\n"},
      {32, L"The process cannot access the file because it is being used by another "
           L"process.\r\n"},
      {1223, L"The operation was canceled by the user.\r\n"},
  };
  auto it = kTexts.find(code);
  if (it == kTexts.end()) return nullptr;
  wchar_t* text = new wchar_t[it->second.size() + 1];
  std::wmemcpy(text, it->second.c_str(), it->second.size() + 1);
  return text;
}

void FakePlatform::FreeSystemMessage(wchar_t* text) {
  Record("FreeSystemMessage");
  delete[] text;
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

void FakePlatform::ReleaseFolder(Handle folder) {
  Record("ReleaseFolder");
  held_folders_.erase(folder);
  handles_.erase(folder);
}

Handle FakePlatform::OpenLogFile(const wchar_t* path, bool create_new,
                                const wchar_t* security) {
  Record(create_new ? "OpenLogFile new" : "OpenLogFile");
  log_path = path;
  if (Failing("OpenLogFile")) return nullptr;
  AccessList list;
  if (!ParseSecurity(security, &list)) {
    last_error_ = kInvalidParameter;
    return nullptr;
  }
  const std::wstring full = Resolve(path);
  const std::wstring key = Lower(full);
  if (!DirectoryExists(ParentOf(full))) {
    last_error_ = kPathNotFound;
    return nullptr;
  }
  if (DirectoryExists(full)) {  // a folder is no file for writing
    last_error_ = kAccessDenied;
    return nullptr;
  }
  if (files_.count(key) != 0) {
    if (create_new) {
      last_error_ = kFileExists;
      return nullptr;
    }
    if (HeldOpen(key)) {
      last_error_ = kSharingViolation;
      return nullptr;
    }
    if (Named(key).read_only) {
      last_error_ = kAccessDenied;
      return nullptr;
    }
  } else {
    AddFile(full);
    AccessList& made = Named(key).security;  // what it inherits
    if (list.is_protected) made.entries.clear();
    made.entries.insert(made.entries.begin(), list.entries.begin(), list.entries.end());
    made.is_protected = list.is_protected;
  }
  // The handle keeps to this file, whatever is done to its name later.
  Handle file = NewHandle("log file");
  log_streams_[file] = files_.at(key).file;
  return file;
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

bool FakePlatform::TruncateLogFile(Handle file) {
  Record("TruncateLogFile");
  if (Failing("TruncateLogFile")) return false;
  log_streams_.at(file)->content.clear();
  return true;
}

void FakePlatform::CloseLogFileHandle(Handle file) {
  Record("CloseLogFileHandle");
  log_streams_.erase(file);
  handles_.erase(file);
}

Handle FakePlatform::LogStreamFromFile(Handle file) {
  Record("LogStreamFromFile");
  if (Failing("LogStreamFromFile")) {
    CloseLogFileHandle(file);
    return nullptr;
  }
  handles_[file] = "log";
  return file;
}

void FakePlatform::WriteLogFile(Handle stream, const char* text, size_t length) {
  log_streams_.at(stream)->content.append(text, length);
}

void FakePlatform::FlushLogFile(Handle) {}

int FakePlatform::CloseLogFile(Handle stream) {
  Record("CloseLogFile");
  log_streams_.erase(stream);
  handles_.erase(stream);
  return Failing("CloseLogFile") ? -1 : 0;
}

}  // namespace platform
