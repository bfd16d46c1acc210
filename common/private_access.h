// The access list of what the launcher makes in the temporary directory.
#pragma once

#include "platform/platform.h"

// The access lists (SDDL) of what the launcher makes in the temporary
// directory, which others may write to (C:\Windows\Temp when the launcher
// runs as SYSTEM), with the SID of the account that runs the launcher and
// kPrivateAccessEnd after each: protected (P), so nothing comes from the
// temporary directory; full control (FA) for SYSTEM, the Administrators and
// that account. The staging folder's entries are inherited by the files and
// folders in it (OICI).
inline constexpr wchar_t kStagingSecurityStart[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;";
inline constexpr wchar_t kLogSecurityStart[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;";
inline constexpr wchar_t kPrivateAccessEnd[] = L")";
// Room for such a list, in UTF-16 units: the longest SID as text has 184
// with its terminator.
inline constexpr unsigned kPrivateAccessUnits = 256;

// The list that begins with |start| (kStagingSecurityStart,
// kLogSecurityStart) as SDDL text for the account that runs the launcher.
// False, the last error set, when that account's SID cannot be had.
bool PrivateAccessList(platform::Platform& system, const wchar_t* start,
                       wchar_t (&text)[kPrivateAccessUnits]);
