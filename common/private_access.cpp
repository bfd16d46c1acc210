#include "common/private_access.h"

#include <cwchar>

#include "common/bounded_text.h"

bool PrivateAccessList(platform::Platform& system, const wchar_t* start,
                       wchar_t (&text)[kPrivateAccessUnits]) {
  constexpr size_t end_units = sizeof(kPrivateAccessEnd) / sizeof(wchar_t) - 1;
  const size_t start_units = std::wcslen(start);
  std::wmemcpy(text, start, start_units);
  // The SID goes in between; what it leaves is room enough for the end.
  if (!system.UserSid(text + start_units,
                      static_cast<uint32_t>(kPrivateAccessUnits - start_units - end_units))) {
    return false;
  }
  return AppendBounded(text, kPrivateAccessUnits, kPrivateAccessEnd);
}
