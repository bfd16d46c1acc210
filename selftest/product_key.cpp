
#include "selftest/interrupt.h"
#include "selftest/names.h"
#include "selftest/owners.h"
#include "selftest/product_key.h"
#include "testkit/fixture_io.h"
#include "testkit/launcher_job.h"

namespace selftest {
namespace {

bool KeyExists(const wchar_t* name) {
  RegistryKey key;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
}

}  // namespace

bool ProductKeyExists() { return KeyExists(kProductRegistryKey); }
bool VendorKeyExists() { return KeyExists(kVendorKey); }

long ProbeProductKey() {
  RegistryKey key;
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductRegistryKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, key.Receive(), nullptr);
}

bool SetProductKey(const Values& values) {
  std::vector<fixture::RegistryValue> written;
  for (const auto& value : values) written.push_back(fixture::TextValue(value.first, value.second));
  // Held from the check to the end of the write, so StopStarting cannot return in between and
  // still have the key written afterwards.
  Locked locked;
  if (StoppedWhileLocked()) return false;
  // The vendor key stays until the end: it may have been there before.
  return fixture::ResetProductKey(kProductRegistryKey, nullptr, {0}, written);
}

// Does not look at the stop flag, so the key can still be removed after StopStarting.
bool RemoveProductKey(bool vendor_key_was_there) {
  Locked locked;
  // The vendor key goes only if it is empty.
  return fixture::ResetProductKey(kProductRegistryKey, vendor_key_was_there ? nullptr : kVendorKey,
                                  {0}, {});
}

bool MarkKeyWritten(const std::wstring& work, bool vendor_key_was_there) {
  std::wstring how = std::wstring(L"remove it with: reg delete HKLM\\") + kProductRegistryKey +
                     L" /reg:32 /f";
  if (!vendor_key_was_there) {
    how += std::wstring(L", then HKLM\\") + kVendorKey +
           L" if it is empty (it was not there before that self-test)";
  }
  return fixture::WriteFileBytes(work + L"\\" + kKeyMarkerName,
                                 fixture::ToUtf8(how + L"; then delete its work folder"));
}

void UnmarkKeyWritten(const std::wstring& work) {
  DeleteFileW((work + L"\\" + kKeyMarkerName).c_str());
}

std::wstring KeyLeftBy(const std::wstring& temp) {
  WIN32_FIND_DATAW found;
  Search search;
  search.Reset(FindFirstFileW((temp + L"\\" + kWorkFolderPrefix + L"*").c_str(), &found));
  if (search.empty()) return L"";
  std::wstring left;
  do {
    const std::wstring work = temp + L"\\" + found.cFileName;
    std::string how;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        fixture::ReadFileBytes(work + L"\\" + kKeyMarkerName, &how)) {
      left = L"the self-test whose work folder is " + work + L" left it: " +
             fixture::FromUtf8(how);
    }
  } while (left.empty() && FindNextFileW(search.get(), &found));
  return left;
}

}  // namespace selftest
