// The checks that judge.cpp makes of a case's run, each group in a file of
// its own: the log (check_log.cpp), how the stand-ins were started
// (check_starts.cpp) and the staging folder's access list
// (check_access_list.cpp). Each gives an empty text when all is as expected,
// else the first difference.
#pragma once

#include <string>

#include "selftest/case.h"

namespace selftest {

// Splits the log into its messages; every byte must belong to a line
// "HH:MM:SS.mmm   message\r\n" whose time lies within the run (on the local
// clock, a second either side). An empty text when it does.
std::wstring ParseLog(const std::string& log, unsigned started, unsigned ended, Lines* messages);

std::wstring CheckInstaller(const Case& row, const Facts& facts);
std::wstring CheckNotifier(const Case& row, const Facts& facts);

// The staging folder is protected and grants full control, inherited by
// files and folders, to SYSTEM, the Administrators and the account that ran
// the launcher; its Data folder and a staged file have those three grants,
// inherited (ID), and nothing else.
std::wstring CheckAccessList(const Machine& machine, const Facts& facts);

// The log's owner and access list, read through a handle: the account that
// ran the launcher (or its token's default owner), and a protected list of
// SYSTEM, the Administrators and that account. Under Wine, which keeps no
// list as it was given, only whom it grants anything to.
std::wstring CheckLogAccessList(const Machine& machine, const CaseFolder& folder);

}  // namespace selftest
