#include "selftest/follow.h"

#include <tlhelp32.h>

#include <algorithm>
#include <list>

namespace selftest {
namespace {

// The processes whose parent ID is |parent|.
std::vector<DWORD> ChildrenOf(DWORD parent) {
  std::vector<DWORD> found;
  FileHandle snapshot;
  snapshot.Reset(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.empty()) return found;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != 0) {
      found.push_back(entry.th32ProcessID);
    }
  }
  return found;
}

bool Contains(const std::vector<DWORD>& ids, DWORD id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

ULONGLONG CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Takes on the launcher's children that are not followed yet. A process
// counts as one only when, with its handle held (so that its ID cannot pass
// to another), it is still listed with the launcher's ID as its parent and
// was created after the launcher: the launcher's own handle keeps that ID
// from being reused.
void FollowChildren(Followed* followed) {
  const DWORD launcher = followed->run->process_id();
  std::list<std::pair<DWORD, Handle>> opened;
  for (DWORD id : ChildrenOf(launcher)) {
    if (Contains(followed->child_ids, id)) continue;
    Handle process;
    process.Reset(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE,
                              id));
    const DWORD error = process.empty() ? GetLastError() : 0;
    if (!process.empty()) {
      opened.emplace_back();
      opened.back().first = id;
      opened.back().second.Reset(process.Detach());
    } else if (error != ERROR_INVALID_PARAMETER) {  // that one: gone already
      followed->left_alone += L" process " + std::to_wstring(id) +
                              L" cannot be opened (error " + std::to_wstring(error) + L");";
      followed->child_ids.push_back(id);
    }
  }
  if (opened.empty()) return;
  const std::vector<DWORD> still = ChildrenOf(launcher);
  for (auto& candidate : opened) {
    // Any other is gone, and its ID passed on: its handle goes with |opened|.
    if (Contains(still, candidate.first) &&
        CreationTime(candidate.second.get()) >= followed->launcher_created) {
      followed->child_ids.push_back(candidate.first);
      followed->children.emplace_back();
      followed->children.back().Reset(candidate.second.Detach());
    }
  }
}

bool ChildrenEnded(const Followed& followed) {
  for (const Handle& child : followed.children) {
    if (WaitForSingleObject(child.get(), 0) == WAIT_TIMEOUT) return false;
  }
  return true;
}

void EndFollowed(Followed* followed) {
  followed->run->End(1, 5000);
  // A program the launcher started just before its end, outside the job.
  FollowChildren(followed);
  for (const Handle& child : followed->children) TerminateProcess(child.get(), 1);
  for (const Handle& child : followed->children) WaitForSingleObject(child.get(), 5000);
}

}  // namespace selftest
