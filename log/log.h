// The diagnostic log: one time-stamped line per step, in
// "KestraneNovaryDataSuiteLaunchet.log" in the temporary directory, echoed on
// standard output. Results are for tests; callers do not act on them.
#pragma once

#include "platform/platform.h"

// The log's file name, 35 UTF-16 units.
inline constexpr wchar_t kLogFileName[] = L"KestraneNovaryDataSuiteLaunchet.log";
// The log's full path buffer, in UTF-16 units (MAX_PATH).
inline constexpr unsigned kLogPathUnits = 260;

// 0 opened; 1 already open; 3 no temporary directory; 4 the path would not
// fit in kLogPathUnits; 5 the file cannot be opened.
int OpenLog(platform::Platform& system);

// |format| is a fixed message of the launcher, never outside text. It takes
// %s (wide string; null prints as empty), %d (int), %u (unsigned) and %%.
// 0 written; 1 the log is not open and only the timestamp reached stdout.
int WriteLog(platform::Platform& system, const wchar_t* format, ...);

// 0 closed; 1 was not open; 2 the close reported an error (closed anyway).
int CloseLog(platform::Platform& system);
