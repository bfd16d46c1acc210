// Text built in fixed buffers.
#pragma once

#include <cstddef>
#include <cwchar>

// Appends |text| to the NUL-terminated |buffer| of |units| UTF-16 units.
// Leaves |buffer| unchanged and returns false when the result would not fit.
inline bool AppendBounded(wchar_t* buffer, size_t units, const wchar_t* text) {
  const size_t used = std::wcslen(buffer);
  const size_t added = std::wcslen(text);
  if (used + added + 1 > units) return false;
  std::wmemcpy(buffer + used, text, added + 1);
  return true;
}
