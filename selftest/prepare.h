// A case's folder: the medium, the product folder with the notifier, the
// temporary directory, and the product key as the case starts.
#pragma once

#include <string>

#include "selftest/case.h"

namespace selftest {

// The bytes of the file that a hard link at the log's name leads to.
inline constexpr char kLinkedBytes[] = "Another program's file: its bytes must stay as they are.\r\n";

// LOCAL SERVICE, an account the self-test can name on every Windows.
inline constexpr wchar_t kLocalServiceSid[] = L"S-1-5-19";

// The owner of |path| as SID text; empty when it cannot be read.
std::wstring OwnerOf(const std::wstring& path);

// Makes the case's folder at |root|: kPass when all is in place, a SKIP
// where the machine cannot make what the case needs, else what failed.
Outcome Prepare(const Machine& machine, const Case& row, const std::wstring& root,
                CaseFolder* folder);

}  // namespace selftest
