#include "selftest/product_key.h"

#include "selftest/names.h"
#include "selftest/run.h"
#include "tests/fixtures/launcher_job.h"

namespace selftest {
namespace {

bool KeyExists(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace

bool ProductKeyExists() { return KeyExists(kProductRegistryKey); }
bool VendorKeyExists() { return KeyExists(kVendorKey); }

long ProbeProductKey() {
  HKEY key = nullptr;
  const long status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

bool SetProductKey(const Values& values) {
  std::vector<fixture::RegistryValue> written;
  for (const auto& value : values) written.push_back(fixture::TextValue(value.first, value.second));
  Locked locked;
  if (StoppedWhileLocked()) return false;
  // The vendor key stays until the end: it may have been there before.
  return fixture::ResetProductKey(kProductRegistryKey, nullptr, {0}, written);
}

void RemoveProductKey(bool vendor_key_was_there) {
  Locked locked;
  // The vendor key goes only if it is empty.
  fixture::ResetProductKey(kProductRegistryKey, vendor_key_was_there ? nullptr : kVendorKey, {0},
                           {});
}


}  // namespace selftest
