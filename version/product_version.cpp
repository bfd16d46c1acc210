/*
 * Turns version text into four numeric fields, orders two such records, and formats one back to
 * text for the log. Parsing walks a single pointer forward: each digit run is consumed by a helper
 * that returns where it stopped, and the next component is read only if a dot and digit follow
 * there.
 */
#include "version/product_version.h"

#include <cwchar>

#include "log/log.h"

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Accumulates consecutive digits, wrapping in the field's own width.
template <typename Field>
const wchar_t* ReadDigits(const wchar_t* p, Field& field) {
  for (; IsDigit(*p); ++p) {
    // Unsigned arithmetic keeps overflow defined; in a 16-bit field, "65537" ends as 1.
    field = static_cast<Field>(field * 10u + static_cast<unsigned>(*p - L'0'));
  }
  return p;
}

// The terminator is never passed: p[1] is read only when p[0] is a dot.
bool StartsComponent(const wchar_t* p) { return p[0] == L'.' && IsDigit(p[1]); }

}  // namespace

bool ProductVersion::IsNewerThan(const ProductVersion& other) const {
  if (major != other.major) return major > other.major;
  if (minor != other.minor) return minor > other.minor;
  if (build != other.build) return build > other.build;
  return revision > other.revision;
}

// The four fields as "\"%u.%u.%u.%u\"", without the runtime's printf, which
// would bring its floating-point formatting into the executable.
std::wstring ProductVersion::ToString() const {
  wchar_t text[128];
  size_t length = 0;
  text[length++] = L'"';
  const uint32_t fields[] = {major, minor, build, revision};
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) text[length++] = L'.';
    // Ten digits hold the largest 32-bit value, 4294967295.
    wchar_t digits[10];
    size_t count = 0;
    uint32_t value = fields[i];
    do {
      // Digits come out lowest first, so they are copied back reversed; do-while makes zero print
      // "0".
      digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) text[length++] = digits[--count];
  }
  text[length++] = L'"';
  return std::wstring(text, length);
}

int ConvertStringToVersion(platform::Platform& system, const wchar_t* text,
                           ProductVersion& out) {
  if (text == nullptr) return 1;
  try {
    // ReadDigits adds onto the field's existing value, so fields must start at zero; absent build
    // and revision also stay zero.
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
    // Anything after the last readable component is ignored: "1.2.x" still succeeds.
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
