// A case's folder: the medium, the product folder with the notifier, the
// temporary directory, and the product key as the case starts.
#pragma once

#include <string>

#include "selftest/case.h"

namespace selftest {

// The bytes of the file that a hard link at the log's name leads to.
inline constexpr char kLinkedBytes[] = "Another program's file: its bytes must stay as they are.\r\n";

// Makes the case's folder at |root|; an empty text when all is in place,
// else what failed.
std::wstring Prepare(const Machine& machine, const Case& row, const std::wstring& root,
                     CaseFolder* folder);

}  // namespace selftest
