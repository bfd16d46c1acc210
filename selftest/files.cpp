/*
 * Handles folder trees by absolute, backslash-separated paths, since the prefix that lifts the
 * length limit also turns off Windows' own tidying of a path. One listing step feeds both the
 * recursive name collection and the recursive removal, and it finishes before either acts on an
 * entry, so deleting does not disturb a search in progress. Path comparison stands apart: it works
 * on text and asks the system only for long names.
 */
#include "selftest/files.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "selftest/owners.h"

namespace selftest {
namespace {

// Paths prefixed so that the limit on path length does not apply.
std::wstring Unlimited(const std::wstring& path) { return L"\\\\?\\" + path; }

struct FoundFile {
  std::wstring name;
  bool folder;
};

std::vector<FoundFile> List(const std::wstring& folder) {
  std::vector<FoundFile> found;
  WIN32_FIND_DATAW data;
  Search search;
  search.Reset(FindFirstFileW(Unlimited(folder + L"\\*").c_str(), &data));
  // A folder that cannot be searched gives the same empty list as one with no entries.
  if (search.empty()) return found;
  do {
    const std::wstring name = data.cFileName;
    // In a do-while, continue still runs the condition, so the next entry is fetched.
    if (name == L"." || name == L"..") continue;
    // A junction or folder link has both attributes and counts as no folder, so recursion stays
    // inside the tree.
    found.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                               (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0});
  } while (FindNextFileW(search.get(), &data));
  return found;
}

void CollectNames(const std::wstring& folder, const std::wstring& prefix, bool recursive,
                  std::vector<std::wstring>* names) {
  for (const FoundFile& file : List(folder)) {
    if (recursive && file.folder) {
      CollectNames(folder + L"\\" + file.name, prefix + file.name + L"\\", true, names);
    } else {
      // With recursion a folder is never listed itself, so an empty one leaves no name.
      names->push_back(prefix + file.name);
    }
  }
}

// |path| as the system names it (long names), without repeated backslashes,
// in upper case.
std::wstring ComparablePath(const std::wstring& path) {
  std::wstring single;
  for (wchar_t c : path) {
    if (c != L'\\' || single.empty() || single.back() != L'\\') single += c;
  }
  std::wstring longer(32768, L'\0');
  const DWORD units = GetLongPathNameW(single.c_str(), &longer[0],
                                       static_cast<DWORD>(longer.size()));
  // On failure, as for a missing file, the path keeps its given spelling.
  if (units > 0 && units < longer.size()) single.assign(longer.c_str(), units);
  for (wchar_t& c : single) c = static_cast<wchar_t>(std::towupper(c));
  return single;
}

}  // namespace

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return ComparablePath(a) == ComparablePath(b);
}

bool MakeFolders(const std::wstring& path) {
  // Starting at 3 skips the root: C:\a\b makes C:\a, then, at npos, the whole path.
  for (size_t at = path.find(L'\\', 3);; at = path.find(L'\\', at + 1)) {
    const std::wstring part = path.substr(0, at);
    if (!CreateDirectoryW(Unlimited(part).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    if (at == std::wstring::npos) return true;
  }
}

bool RemoveTree(const std::wstring& path) {
  const std::wstring unlimited = Unlimited(path);
  const DWORD attributes = GetFileAttributesW(unlimited.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // DeleteFileW refuses a read-only file.
  SetFileAttributesW(unlimited.c_str(), FILE_ATTRIBUTE_NORMAL);
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  if (!folder) return DeleteFileW(unlimited.c_str()) != FALSE;
  bool all = true;
  // The call stands before "&& all" so that one failure does not keep the remaining entries from
  // being removed.
  for (const FoundFile& file : List(path)) all = RemoveTree(path + L"\\" + file.name) && all;
  return RemoveDirectoryW(unlimited.c_str()) != FALSE && all;
}

std::vector<std::wstring> Names(const std::wstring& folder, bool recursive) {
  std::vector<std::wstring> names;
  CollectNames(folder, L"", recursive, &names);
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring PathOfLength(const std::wstring& root, size_t units) {
  std::wstring path = root;
  for (int number = 0; path.size() < units; ++number) {
    size_t step = std::min<size_t>(101, units - path.size());
    // With 102 units left, a step of 101 would strand one, so it takes 100, then 2: a separator
    // and one digit.
    if (units - path.size() - step == 1) --step;  // a folder needs a separator and more
    wchar_t digits[3] = {static_cast<wchar_t>(L'0' + number / 10 % 10),
                         static_cast<wchar_t>(L'0' + number % 10), 0};
    path += L"\\" + (digits + std::wstring(100, L'x')).substr(0, step - 1);
  }
  return path;
}

}  // namespace selftest
