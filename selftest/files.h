// Files and folders of the self-test's work folder, paths over the path
// limit included.
#pragma once

#include <string>
#include <vector>

namespace selftest {

// Two paths name the same file: equal once both have long names, no
// repeated backslashes and one case.
bool SamePath(const std::wstring& a, const std::wstring& b);
// Makes |path| and every missing folder above it.
bool MakeFolders(const std::wstring& path);
// Removes |path| and everything below it, read-only files and paths over the
// path limit included. True when nothing is left.
bool RemoveTree(const std::wstring& path);
// The names directly in |folder|, sorted; with |recursive|, every file below
// it as a relative path.
std::vector<std::wstring> Names(const std::wstring& folder, bool recursive = false);
// A path of exactly |units| UTF-16 units: |root| and folders of at most 100
// characters below it.
std::wstring PathOfLength(const std::wstring& root, size_t units);

}  // namespace selftest
