// Following the programs that a run of the launcher started: only those
// this program can prove its own, by a handle held, are waited for or ended.
#pragma once

#include <windows.h>

#include <list>
#include <string>
#include <vector>

#include "selftest/owners.h"
#include "testkit/launcher_job.h"

namespace selftest {

ULONGLONG CreationTime(HANDLE process);

// A run and the programs the launcher started, each by a handle that proves
// it (see RunLauncher).
struct Followed {
  fixture::LauncherJob* run = nullptr;
  ULONGLONG launcher_created = 0;
  std::vector<DWORD> child_ids;
  std::list<Handle> children;
  std::wstring left_alone;
};

// Takes on the launcher's children that are not followed yet (see
// follow.cpp).
void FollowChildren(Followed* followed);
bool ChildrenEnded(const Followed& followed);
// Ends the run and every followed child, and waits until they have ended.
void EndFollowed(Followed* followed);

}  // namespace selftest
