#include "platform/fake_platform.h"

#include <algorithm>
#include <cwchar>
#include <type_traits>

#include "platform/error_codes.h"
#include "platform/fake_platform_internal.h"

namespace platform {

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

bool FakePlatform::MoveFolder(const std::wstring& from, const std::wstring& to) {
  const std::wstring source = Lower(Trimmed(Resolve(from)));
  const std::wstring target = Trimmed(Resolve(to));
  if (!DirectoryExists(source)) {
    last_error_ = NotFoundCode(source);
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

std::vector<std::wstring> FakePlatform::Entries() const {
  std::vector<std::wstring> all;
  for (const auto& dir : directories_) all.push_back(dir.second + L"\\");
  for (const auto& name : files_) all.push_back(name.second.name);
  std::sort(all.begin(), all.end());
  return all;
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
uint32_t FakePlatform::NotFoundCode(const std::wstring& full) {
  return DirectoryExists(ParentOf(full)) ? kFileNotFound : kPathNotFound;
}

bool FakePlatform::Missing(const std::wstring& path) {
  const std::wstring full = Resolve(path);
  if (files_.count(Lower(full)) != 0) return false;
  last_error_ = NotFoundCode(full);
  return true;
}

// GetTempPathW's and GetCurrentDirectoryW's answer: the length copied, or
// the room it needs when |size| is too small.
static uint32_t CopyOut(const std::wstring& text, uint32_t size, wchar_t* buffer) {
  if (text.size() + 1 > size) return static_cast<uint32_t>(text.size() + 1);
  std::wmemcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<uint32_t>(text.size());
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

uint32_t FakePlatform::TempPath(uint32_t size, wchar_t* buffer) {
  Record("TempPath");
  if (Failing("TempPath")) return 0;
  return CopyOut(temp_path, size, buffer);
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
    last_error_ = NotFoundCode(Trimmed(Resolve(path)));
    return false;
  }
  current_directory = Trimmed(Resolve(path));
  return true;
}

uint32_t FakePlatform::CurrentDirectory(uint32_t size, wchar_t* buffer) {
  Record("CurrentDirectory");
  if (Failing("CurrentDirectory")) return 0;
  return CopyOut(current_directory, size, buffer);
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
