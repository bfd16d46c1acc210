// Any text the registry can hold, as the version parser gets it.
#include <cstdint>
#include <cstring>
#include <string>

#include "log/log.h"
#include "platform/fake_platform.h"
#include "version/product_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // UTF-16 units, as RegQueryValueExW returns them, NUL-terminated.
  std::wstring text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
  }
  text = text.c_str();

  platform::FakePlatform system;
  OpenLog(system);
  ProductVersion version;
  const int result = ConvertStringToVersion(system, text.c_str(), version);
  if (result != 0 && result != 2 && result != 3) __builtin_trap();
  if (result == 0) {
    // The text form parses back to the same record.
    ProductVersion again{1, 1, 1, 1};
    if (ConvertStringToVersion(system, version.ToString().c_str(), again) != 0 ||
        again.IsNewerThan(version) || version.IsNewerThan(again)) {
      __builtin_trap();
    }
  }
  CloseLog(system);
  // One line per call, each complete.
  const std::string log = system.FileContent(system.log_path);
  if (log.empty() || log.back() != '\n') __builtin_trap();
  return 0;
}
