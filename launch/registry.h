// The product key, opened for one group of reads and closed by its owner.
#pragma once

#include <cstdint>

#include "launch/constants.h"
#include "log/log.h"
#include "platform/owner.h"
#include "platform/platform.h"

// Zero-filled and one unit longer than the largest read, so the text always
// ends in NUL.
struct RegistryText {
  wchar_t text[kMaxValueBytes / sizeof(wchar_t) + 1] = {};
};

class ProductKey {
 public:
  explicit ProductKey(platform::Platform& system) : system_(system), key_(system) {}

  // A key that cannot be opened is logged with its status; the reads that
  // follow then fail with the status for no key.
  void Open() {
    if (long status = system_.RegistryOpen(kProductRegistryKey, key_.Receive()); status != 0) {
      WriteLog(system_, L"InitInstance: registry key is not opened, error = %d\n",
               static_cast<int>(status));
    }
  }
  void Close() { key_.Close(); }

  // Reads at most kMaxValueBytes of |name|, whatever its type, into
  // |value|. |value| is NUL-terminated whatever was read, and empty when the
  // read fails. Returns the registry status.
  long Read(const wchar_t* name, RegistryText& value) {
    uint32_t bytes = kMaxValueBytes;
    long status = system_.RegistryQuery(key_.get(), name, value.text, &bytes);
    if (status != 0) value = RegistryText{};
    return status;
  }

 private:
  platform::Platform& system_;
  Owner<platform::Handle, platform::PlatformClose<&platform::Platform::RegistryClose>> key_;
};
