// Judging a case by what its run left: the launcher's end, the log line by
// line, the staged copies, how the stand-ins were started, and what the
// case checks besides.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "selftest/case.h"
#include "selftest/run.h"
#include "selftest/watch.h"

namespace selftest {

unsigned MillisecondsOfDay(const SYSTEMTIME& time);

// |medium_before| lists the medium's files before the run; |watch| what
// the other programs at work in the temporary directory found; |started| and
// |ended| give the run's time (MillisecondsOfDay).
Outcome Judge(const Machine& machine, const Case& row, const CaseFolder& folder,
              const std::vector<std::wstring>& medium_before, const LaunchResult& run,
              const TempWatch& watch, unsigned started, unsigned ended);

}  // namespace selftest
