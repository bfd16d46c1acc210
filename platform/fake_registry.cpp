#include "platform/fake_platform.h"

#include <cstring>

#include "platform/error_codes.h"
#include "platform/fake_platform_internal.h"

namespace platform {

void FakePlatform::SetValue(const std::wstring& name, const std::wstring& text) {
  std::vector<uint8_t> bytes((text.size() + 1) * sizeof(wchar_t));
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  SetValueBytes(name, std::move(bytes));
}

void FakePlatform::SetValueBytes(const std::wstring& name, std::vector<uint8_t> bytes) {
  product_key_exists = true;
  values_[Lower(name)] = std::move(bytes);
}

long FakePlatform::RegistryOpen(const wchar_t* subkey, Handle* key) {
  Record("RegistryOpen");
  *key = nullptr;
  if (Failing("RegistryOpen")) return static_cast<long>(last_error_);
  if (!product_key_exists || Lower(subkey) != L"software\\kestrane\\zrt") return kFileNotFound;
  *key = NewHandle("key");
  return 0;
}

long FakePlatform::RegistryQuery(Handle key, const wchar_t* name, void* data,
                                 uint32_t* bytes) {
  Record("RegistryQuery");
  if (key == nullptr || LabelOf(key) != "key") return kInvalidHandle;
  auto it = values_.find(Lower(name));
  if (it == values_.end()) return kFileNotFound;
  const uint32_t size = static_cast<uint32_t>(it->second.size());
  // Without a buffer only the size is asked for, and given with success
  // (api/winreg/nf-winreg-regqueryvalueexw).
  if (data != nullptr && size > *bytes) {
    // The buffer's content is undefined then: here the value's first bytes,
    // unterminated, which a caller must not take for the value.
    std::memcpy(data, it->second.data(), *bytes);
    *bytes = size;
    return kMoreData;
  }
  if (data != nullptr && size != 0) std::memcpy(data, it->second.data(), size);
  *bytes = size;
  return 0;
}

void FakePlatform::RegistryClose(Handle key) {
  Record("RegistryClose");
  handles_.erase(key);
}

}  // namespace platform
