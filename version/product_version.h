// The four-part product version: the record the installer leaves in the
// registry as text, and the version this launcher installs.
#pragma once

#include <cstdint>
#include <string>

#include "launcher_version.h"
#include "platform/platform.h"

struct ProductVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint32_t build = 0;
  uint32_t revision = 0;

  // True exactly when this record orders after |other|, field by field.
  bool IsNewerThan(const ProductVersion& other) const;
  // The four fields in double quotes, as the log shows them: "1.2.7.56241".
  std::wstring ToString() const;
};

// The release this launcher carries; launcher_version.h is generated from the
// project version, which also feeds the version resource.
inline constexpr ProductVersion CurrentProductVersion = {
    LAUNCHER_VERSION_MAJOR, LAUNCHER_VERSION_MINOR, LAUNCHER_VERSION_BUILD,
    LAUNCHER_VERSION_REVISION};

// Parses the registry's version text; logs what it found.
// 0 parsed; 1 |text| is null (nothing logged, |out| untouched); 2 no major
// component; 3 no minor component; 4 an exception while working. On a
// non-zero result |out| may hold a partial record and must not be used.
int ConvertStringToVersion(platform::Platform& system, const wchar_t* text,
                           ProductVersion& out);
