// Other programs at work in a case's temporary directory while the launcher
// runs, on a thread of their own from before the launcher starts until the
// stand-in installer has recorded its start: one that keeps swapping the
// staging folder (testkit/staging_swap.h), from the first instant or
// only once the first file is staged, and one that reads the staging
// folder's access list as the folder appears. A stand-in virus scanner
// (testkit/installer_scan.h) has a thread of its own, until the run
// is over.
#pragma once

#include <windows.h>

#include <string>

#include "selftest/case.h"
#include "selftest/owners.h"
#include "testkit/installer_scan.h"
#include "testkit/staging_swap.h"

namespace selftest {

// What the readings of the staging folder's access list found.
struct AccessTally {
  unsigned readings = 0;
  // The first list read without the protected flag (SDDL), or a note that
  // the folder had none: the launcher set its list after making it.
  std::wstring unprotected;
};

class TempWatch {
 public:
  // Starts the threads that |row| needs.
  TempWatch(const Case& row, const CaseFolder& folder);
  ~TempWatch() { Stop(); }
  TempWatch(const TempWatch&) = delete;
  TempWatch& operator=(const TempWatch&) = delete;

  // Ends the threads; the tallies are final after it.
  void Stop();
  const fixture::SwapTally& swap() const { return swap_; }
  const AccessTally& access() const { return access_; }
  const fixture::ScanTally& scan() const { return scan_; }

 private:
  static DWORD WINAPI Watch(void* context);
  static DWORD WINAPI Scan(void* context);

  std::wstring temp_;
  std::wstring installer_record_;
  bool swaps_ = false;
  bool swaps_once_staged_ = false;
  bool reads_access_ = false;
  DWORD scan_hold_ms_ = 0;  // 0: no stand-in scanner
  volatile LONG stop_ = 0;
  Handle thread_;
  Handle scan_thread_;
  fixture::SwapTally swap_;
  AccessTally access_;
  fixture::ScanTally scan_;
};

}  // namespace selftest
