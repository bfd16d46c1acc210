// Judging a case by what its run left: the launcher's end, the log line by
// line, the staged copies, how the stand-ins were started, and what the
// case checks besides.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "selftest/case.h"
#include "selftest/run.h"
#include "tests/fixtures/staging_swap.h"

namespace selftest {

struct Outcome {
  enum Kind { kPass, kFail, kSkip } kind = kPass;
  std::wstring why;
};

Outcome Fail(const std::wstring& why);

unsigned MillisecondsOfDay(const SYSTEMTIME& time);

// |medium_before| lists the medium's files before the run; |swap| what
// another program's renames of the staging folder did; |started| and
// |ended| give the run's time (MillisecondsOfDay).
Outcome Judge(const Machine& machine, const Case& row, const CaseFolder& folder,
              const std::vector<std::wstring>& medium_before, const LaunchResult& run,
              const fixture::SwapTally& swap, unsigned started, unsigned ended);

}  // namespace selftest
