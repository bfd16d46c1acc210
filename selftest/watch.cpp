#include "selftest/watch.h"

#include <aclapi.h>
#include <sddl.h>

#include <list>
#include <vector>

#include "selftest/names.h"
#include "selftest/owners.h"

namespace selftest {
namespace {

// The folders in |temp| named as GetTempFileNameW names them from the
// prefix ("KES" ... ".tmp"). Only folders: the name is first an empty file,
// which the launcher deletes, and opening it then could keep its name taken.
std::vector<std::wstring> StagingFolders(const std::wstring& temp) {
  std::vector<std::wstring> folders;
  WIN32_FIND_DATAW found;
  Search search;
  search.Reset(FindFirstFileW((temp + L"\\" + kStagingPrefix + L"*.tmp").c_str(), &found));
  if (search.empty()) return folders;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      folders.push_back(temp + L"\\" + found.cFileName);
    }
  } while (FindNextFileW(search.get(), &found));
  return folders;
}

// Any entry of that name counts, whatever its size, so a copy still being written already reads as
// staged.
bool FirstFileStaged(const std::wstring& temp) {
  for (const std::wstring& folder : StagingFolders(temp)) {
    const std::wstring first = folder + L"\\" + kAutorunName;
    if (GetFileAttributesW(first.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  }
  return false;
}

// A staging folder, held open from the moment it was first seen.
struct SeenFolder {
  std::wstring path;
  FileHandle handle;
};

// Opens each staging folder in |temp| not seen yet, through a handle that
// shares everything, so that the launcher's own hold is not refused, and
// reads the list of every folder seen through its handle: a list that
// changes after the folder was made shows at the next reading, whatever
// name the folder has by then.
void ReadAccessLists(const std::wstring& temp, std::list<SeenFolder>* seen,
                     AccessTally* tally) {
  for (const std::wstring& folder : StagingFolders(temp)) {
    bool known = false;
    for (const SeenFolder& entry : *seen) known = known || entry.path == folder;
    if (known) continue;
    FileHandle handle;
    handle.Reset(CreateFileW(folder.c_str(), READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.empty()) continue;
    seen->emplace_back();
    seen->back().path = folder;
    seen->back().handle.Reset(handle.Detach());
  }
  for (const SeenFolder& entry : *seen) {
    Local<PSECURITY_DESCRIPTOR> descriptor;
    if (GetSecurityInfo(entry.handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, descriptor.Receive()) != ERROR_SUCCESS) {
      continue;
    }
    ++tally->readings;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (tally->unprotected.empty() &&
        GetSecurityDescriptorControl(descriptor.get(), &control, &revision) &&
        (control & SE_DACL_PROTECTED) == 0) {
      tally->unprotected = AccessListText(descriptor.get());
      if (tally->unprotected.empty()) tally->unprotected = L"(a list without SDDL text)";
    }
  }
}

}  // namespace

TempWatch::TempWatch(const Case& row, const CaseFolder& folder)
    : temp_(folder.temp),
      installer_record_(folder.installer_record),
      swaps_(row.swap_staging),
      swaps_once_staged_(row.swap_once_staged),
      reads_access_(row.access_list) {
  if (swaps_ || reads_access_) thread_.Reset(CreateThread(nullptr, 0, Watch, this, 0, nullptr));
  scan_hold_ms_ = row.held_past_the_bound ? kPastTheBoundMs
                  : row.scanner_holds      ? kScannerHoldMs
                                           : 0;
  if (scan_hold_ms_ != 0) scan_thread_.Reset(CreateThread(nullptr, 0, Scan, this, 0, nullptr));
}

void TempWatch::Stop() {
  InterlockedExchange(&stop_, 1);
  for (Handle* thread : {&thread_, &scan_thread_}) {
    if (thread->empty()) continue;
    WaitForSingleObject(thread->get(), INFINITE);
    thread->Close();
  }
}

DWORD WINAPI TempWatch::Watch(void* context) {
  TempWatch* watch = static_cast<TempWatch*>(context);
  std::vector<std::wstring> planted;
  std::list<SeenFolder> seen;
  bool staged = false;
  while (InterlockedCompareExchange(&watch->stop_, 0, 0) == 0 &&
         GetFileAttributesW(watch->installer_record_.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (watch->reads_access_) ReadAccessLists(watch->temp_, &seen, &watch->access_);
    if (!watch->swaps_) continue;
    if (watch->swaps_once_staged_ && !staged) staged = FirstFileStaged(watch->temp_);
    if (!watch->swaps_once_staged_ || staged) {
      fixture::SwapStagingFolders(watch->temp_, &planted, &watch->swap_);
    }
  }
  return 0;
}

DWORD WINAPI TempWatch::Scan(void* context) {
  TempWatch* watch = static_cast<TempWatch*>(context);
  watch->scan_ = fixture::ScanStagedInstaller(
      watch->temp_, 0, watch->scan_hold_ms_, watch->installer_record_,
      [watch] { return InterlockedCompareExchange(&watch->stop_, 0, 0) != 0; });
  return 0;
}

}  // namespace selftest
