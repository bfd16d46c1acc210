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
// exist. False, and nothing written, after StopForGood.
bool SetProductKey(const Values& values);
// Removes the key, and the vendor key when it was not there before the
// self-test and is empty.
void RemoveProductKey(bool vendor_key_was_there);
bool VendorKeyExists();

}  // namespace selftest
