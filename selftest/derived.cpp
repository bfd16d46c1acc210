/*
 * Works out neighbouring versions and compares reasons for a missing installer as plain text. Both
 * version functions read the text into four numbers with Parts, change them with a borrow or a
 * carry, and write them back with Text.
 */
#include "selftest/derived.h"

#include <cstdint>

namespace selftest {
namespace {

constexpr uint32_t kPartMax = 65535;

// The four parts of "a.b.c.d", each of decimal digits and at most kPartMax.
bool Parts(const std::wstring& version, uint32_t parts[4]) {
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The last part runs to the end of the text, so a fifth part leaves a dot among its digits and
    // is refused below.
    const size_t end = i < 3 ? version.find(L'.', at) : version.size();
    // At most five digits keep the sum at 99999 or less, far from overflow, before it is held
    // against kPartMax.
    if (end == std::wstring::npos || end == at || end - at > 5) return false;
    parts[i] = 0;
    for (size_t j = at; j < end; ++j) {
      if (version[j] < L'0' || version[j] > L'9') return false;
      parts[i] = parts[i] * 10 + static_cast<uint32_t>(version[j] - L'0');
    }
    if (parts[i] > kPartMax) return false;
    at = end + 1;
  }
  return true;
}

std::wstring Text(const uint32_t parts[4]) {
  return std::to_wstring(parts[0]) + L"." + std::to_wstring(parts[1]) + L"." +
         std::to_wstring(parts[2]) + L"." + std::to_wstring(parts[3]);
}

}  // namespace

std::wstring OlderVersion(const std::wstring& version) {
  uint32_t parts[4];
  if (!Parts(version, parts)) return L"";
  int i = 3;
  while (i >= 0 && parts[i] == 0) parts[i--] = kPartMax;
  if (i < 0) return L"";
  --parts[i];
  return Text(parts);
}

std::wstring NewerVersion(const std::wstring& version) {
  uint32_t parts[4];
  if (!Parts(version, parts)) return L"";
  // The last part drops to 0 before the carry: 1.65535.65535.7 becomes 2.0.0.0.
  parts[3] = 0;
  int i = 2;
  while (i >= 0 && parts[i] == kPartMax) parts[i--] = 0;
  if (i < 0) return L"";
  ++parts[i];
  return Text(parts);
}

std::wstring AsReason(const std::wstring& text) {
  size_t length = text.size();
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                        text[length - 1] == L' ' || text[length - 1] == L'\t')) {
    --length;
  }
  return text.substr(0, length);
}

bool MissingInstallerReason(const std::wstring& found, const std::vector<std::wstring>& system_texts) {
  if (found == L"The system cannot find the file specified." || found == L"File not found.") {
    return true;
  }
  for (const std::wstring& text : system_texts) {
    // An empty system text is passed over, or it would accept a line that gives no reason.
    if (!AsReason(text).empty() && found == AsReason(text)) return true;
  }
  return false;
}

}  // namespace selftest
