#include "selftest/checks.h"

#include <algorithm>

#include "selftest/expected_log.h"

namespace selftest {
namespace {

bool Digits(const std::string& text, size_t at, size_t count, unsigned* value) {
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

std::wstring ParseLog(const std::string& log, unsigned started, unsigned ended, Lines* messages) {
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    unsigned hour, minute, second, millisecond;
    // The line must reach 15 characters before any of them is read: the tests run left to right,
    // so the order keeps Digits and the indexing inside the log. The last two reject a lone line
    // feed or carriage return within the message.
    if (end == std::string::npos || end < at + 15 || !Digits(log, at, 2, &hour) ||
        log[at + 2] != ':' || !Digits(log, at + 3, 2, &minute) || log[at + 5] != ':' ||
        !Digits(log, at + 6, 2, &second) || log[at + 8] != '.' ||
        !Digits(log, at + 9, 3, &millisecond) || log.compare(at + 12, 3, "   ") != 0 ||
        log.find('\n', at) < end || log.find('\r', at) < end) {
      return L"log line " + std::to_wstring(messages->size() + 1) + L" is not a log line";
    }
    const unsigned stamp = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    // Times are milliseconds since midnight. A run that crosses midnight has started above ended,
    // and its times are not checked. The second is added to the stamp, since subtracting it from
    // an unsigned start just after midnight would wrap.
    if (started <= ended && (stamp + 1000 < started || stamp > ended + 1000)) {
      return L"log line " + std::to_wstring(messages->size() + 1) +
             L" has a time outside the run";
    }
    std::wstring message;
    // Without the unsigned char, a byte such as 0xE9 could be sign-extended instead of becoming
    // U+00E9.
    for (size_t i = at + 15; i < end; ++i) message += static_cast<wchar_t>(static_cast<unsigned char>(log[i]));
    messages->push_back(message);
    at = end + 2;
  }
  return L"";
}

}  // namespace selftest
