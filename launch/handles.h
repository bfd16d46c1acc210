// Owners for what the launch phases receive from the system, so that no
// return path forgets one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "platform/owner.h"
#include "platform/platform.h"

// A process or thread handle.
using ProcessHandle =
    Owner<platform::Handle, platform::PlatformClose<&platform::Platform::CloseProcessHandle>>;

// A folder made and held open (Platform::CreateHeldFolder) until its owner
// goes.
using HeldFolder =
    Owner<platform::Handle, platform::PlatformClose<&platform::Platform::ReleaseFolder>>;

// A system message text from FormatMessageW, released with LocalFree.
class SystemMessageText {
 public:
  SystemMessageText(platform::Platform& system, uint32_t code)
      : text_(system, system.SystemMessage(code)) {
    // One log entry is one line: the system's text ends in CR LF.
    if (text_.empty()) return;
    wchar_t* text = text_.get();
    size_t length = std::wcslen(text);
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                          text[length - 1] == L' ' || text[length - 1] == L'\t')) {
      text[--length] = L'\0';
    }
  }

  // Empty when the code has no text.
  const wchar_t* text() const { return text_.empty() ? L"" : text_.get(); }
  void Release() { text_.Close(); }

 private:
  Owner<wchar_t*, platform::PlatformClose<&platform::Platform::FreeSystemMessage>> text_;
};
