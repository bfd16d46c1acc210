// What the parts of FakePlatform share: the path limits of Windows and the
// reading of paths and of SDDL.
#pragma once

#include <cstddef>
#include <string>

#include "platform/fake_platform.h"

namespace platform {

// MAX_PATH, in UTF-16 units with the terminator. Without long-path support a
// path holds at most this (fileio/maximum-file-path-limitation); a few calls
// want room for more behind the path.
inline constexpr size_t kMaxPath = 260;
inline constexpr size_t kMaxFileUnits = kMaxPath - 1;  // a file path
// CreateDirectoryW: MAX_PATH-12 with the terminator, so that an 8.3 name
// still fits inside (api/fileapi/nf-fileapi-createdirectoryw).
inline constexpr size_t kMaxDirectoryUnits = kMaxPath - 12 - 1;
// GetTempFileNameW: at most MAX_PATH-14 characters, or it fails with 111
// (api/fileapi/nf-fileapi-gettempfilenamew).
inline constexpr size_t kMaxTempDirectoryUnits = kMaxPath - 14;

std::wstring Lower(std::wstring text);
std::wstring ParentOf(const std::wstring& path);
// Drops a trailing backslash, except after a drive ("C:\").
std::wstring Trimmed(std::wstring path);

// Reads SDDL of the one form the launcher writes, a DACL of allow entries:
// "D:", "P" if protected, then "(A;flags;rights;;;sid)" for each entry.
// Anything else fails, as ConvertStringSecurityDescriptorToSecurityDescriptorW
// fails with 87 on text it cannot read.
bool ParseSecurity(const std::wstring& sddl, FakePlatform::AccessList* list);

}  // namespace platform
