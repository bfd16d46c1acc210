#include "version/product_version.h"

#include <cwchar>

#include "log/log.h"

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Accumulates consecutive digits, wrapping in the field's own width.
template <typename Field>
const wchar_t* ReadDigits(const wchar_t* p, Field& field) {
  for (; IsDigit(*p); ++p) {
    field = static_cast<Field>(field * 10u + static_cast<unsigned>(*p - L'0'));
  }
  return p;
}

bool StartsComponent(const wchar_t* p) { return p[0] == L'.' && IsDigit(p[1]); }

}  // namespace

bool ProductVersion::IsNewerThan(const ProductVersion& other) const {
  if (major != other.major) return major > other.major;
  if (minor != other.minor) return minor > other.minor;
  if (build != other.build) return build > other.build;
  return revision > other.revision;
}

std::wstring ProductVersion::ToString() const {
  wchar_t text[128];
  std::swprintf(text, sizeof(text) / sizeof(text[0]), L"\"%u.%u.%u.%u\"",
                static_cast<unsigned>(major), static_cast<unsigned>(minor),
                static_cast<unsigned>(build), static_cast<unsigned>(revision));
  return text;
}

int ConvertStringToVersion(platform::Platform& system, const wchar_t* text,
                           ProductVersion& out) {
  if (text == nullptr) return 1;
  try {
    out = ProductVersion{};
    const wchar_t* p = text;
    while (!IsDigit(*p)) {
      if (*p == L'\0' || *p == L'.') {
        WriteLog(system, L"ConvertStringToVersion: major version does not exist.\n");
        return 2;
      }
      ++p;
    }
    p = ReadDigits(p, out.major);
    if (!StartsComponent(p)) {
      WriteLog(system, L"ConvertStringToVersion: minor version does not exist.\n");
      return 3;
    }
    p = ReadDigits(p + 1, out.minor);
    if (StartsComponent(p)) {
      p = ReadDigits(p + 1, out.build);
      if (StartsComponent(p)) ReadDigits(p + 1, out.revision);
    }
    WriteLog(system, L"ConvertStringToVersion: version %s is found.\n",
             out.ToString().c_str());
    return 0;
  } catch (...) {
    WriteLog(system, L"ConvertStringToVersion: exception.\n");
    return 4;
  }
}
