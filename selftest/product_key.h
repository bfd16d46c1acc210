// The product key (HKLM\SOFTWARE\Kestrane\ZRT, the 32-bit view, which is
// this 32-bit program's own), which the self-test writes for each case and
// removes at the end.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace selftest {

using Values = std::vector<std::pair<std::wstring, std::wstring>>;

bool ProductKeyExists();
// Creates the key to see whether it can be written; the Windows error if not.
long ProbeProductKey();
// The key holds exactly |values| (REG_SZ); with none, the key does not
// exist. False, and nothing written, after StopStarting.
bool SetProductKey(const Values& values);
// Removes the key, and the vendor key when it was not there before the
// self-test and is empty. False when the key could not be removed.
bool RemoveProductKey(bool vendor_key_was_there);
bool VendorKeyExists();

// --- A marker in the work folder, from before the key is first written
// until it is removed for good: a self-test ended without its console
// handler (log-off, a crash) leaves it, so that the next run's refusal can
// say who left the key and how to remove it. --------------------------------

// Writes the marker into |work|; false if it cannot be written.
bool MarkKeyWritten(const std::wstring& work, bool vendor_key_was_there);
void UnmarkKeyWritten(const std::wstring& work);
// For a refusal: which earlier self-test's work folder in |temp| holds a
// marker, and what it says to do; empty when none does.
std::wstring KeyLeftBy(const std::wstring& temp);

}  // namespace selftest
