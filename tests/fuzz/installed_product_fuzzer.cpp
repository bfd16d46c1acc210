// The installed-product check driven by registry values of any shape.
#include <cstdint>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "log/log.h"
#include "platform/fake_platform.h"

namespace {

// Input: one control byte, then the BuildVersion and the KestraneProductCode
// as UTF-16LE bytes, separated by the first 0xFF byte.
struct Input {
  bool key_exists, has_version, has_code, on_device_code;
  std::vector<uint8_t> version, code;
};

// Registry bytes as this host's wchar_t units: each pair of input bytes is
// one UTF-16 unit, as on Windows.
std::vector<uint8_t> AsWideBytes(const std::vector<uint8_t>& utf16) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const wchar_t unit = static_cast<wchar_t>(utf16[i] | utf16[i + 1] << 8);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&unit);
    bytes.insert(bytes.end(), raw, raw + sizeof(unit));
  }
  if (utf16.size() % 2 != 0) bytes.push_back(utf16.back());  // an odd byte count
  return bytes;
}

Input Split(const uint8_t* data, size_t size) {
  Input in{};
  if (size == 0) return in;
  in.key_exists = data[0] & 1;
  in.has_version = data[0] & 2;
  in.has_code = data[0] & 4;
  in.on_device_code = data[0] & 8;
  size_t i = 1;
  for (; i < size && data[i] != 0xFF; ++i) in.version.push_back(data[i]);
  for (++i; i < size; ++i) in.code.push_back(data[i]);
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input in = Split(data, size);
  platform::FakePlatform system;
  system.product_key_exists = in.key_exists;
  if (in.key_exists && in.has_version) system.SetValueBytes(L"BuildVersion", AsWideBytes(in.version));
  if (in.key_exists && in.has_code) {
    if (in.on_device_code) {
      system.SetValue(L"KestraneProductCode", L"{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}");
    } else {
      system.SetValueBytes(L"KestraneProductCode", AsWideBytes(in.code));
    }
  }
  OpenLog(system);
  const bool install = CheckInstalledProduct(system);
  CloseLog(system);

  // Installing is skipped only for the on-device code with a version read.
  const std::string log = system.FileContent(system.log_path);
  if (!install && (!(in.key_exists && in.has_version && in.has_code) ||
                   log.find("InitInstance: installed version is ZRT OnDevice, now check "
                            "version\n") == std::string::npos)) {
    __builtin_trap();
  }
  // Complete entries, ending with the verdict. (A value may hold line
  // feeds of its own, so lines are not counted.)
  const std::string verdict = install ? "do upgrade\n" : "do nothing\n";
  const std::string not_installed = "do not install\n";
  const bool newer = log.size() > not_installed.size() &&
                     log.compare(log.size() - not_installed.size(), not_installed.size(),
                                 not_installed) == 0;
  if (log.size() < verdict.size() ||
      (log.compare(log.size() - verdict.size(), verdict.size(), verdict) != 0 && !newer)) {
    __builtin_trap();
  }
  return 0;
}
