// The access list of what the launcher makes in the temporary directory.
#pragma once

#include "launch/constants.h"
#include "platform/platform.h"

// The list that begins with |start| (kStagingSecurityStart,
// kLogSecurityStart) as SDDL text for the account that runs the launcher.
// False, the last error set, when that account's SID cannot be had.
bool PrivateAccessList(platform::Platform& system, const wchar_t* start,
                       wchar_t (&text)[kPrivateAccessUnits]);
