// Owners for what the launch phases receive from the system, so that no
// return path forgets one.
#pragma once

#include <cstddef>
#include <cwchar>

#include "platform/platform.h"

// A process or thread handle.
class ProcessHandle {
 public:
  explicit ProcessHandle(platform::Platform& system) : system_(system) {}
  ~ProcessHandle() { Close(); }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  platform::Handle* Receive() { return &handle_; }
  platform::Handle get() const { return handle_; }
  void Close() {
    if (handle_ != nullptr) system_.CloseProcessHandle(handle_);
    handle_ = nullptr;
  }

 private:
  platform::Platform& system_;
  platform::Handle handle_ = nullptr;
};

// A folder made and held open (Platform::CreateHeldFolder) until its owner
// goes.
class HeldFolder {
 public:
  explicit HeldFolder(platform::Platform& system) : system_(system) {}
  ~HeldFolder() {
    if (folder_ != nullptr) system_.ReleaseFolder(folder_);
  }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // False, the last error set, when it cannot be made.
  bool Create(const wchar_t* path, const wchar_t* security) {
    folder_ = system_.CreateHeldFolder(path, security);
    return folder_ != nullptr;
  }
  platform::Handle get() const { return folder_; }

 private:
  platform::Platform& system_;
  platform::Handle folder_ = nullptr;
};

// A system message text from FormatMessageW, released with LocalFree.
class SystemMessageText {
 public:
  SystemMessageText(platform::Platform& system, uint32_t code)
      : system_(system), text_(system.SystemMessage(code)) {
    // One log entry is one line: the system's text ends in CR LF.
    if (text_ == nullptr) return;
    size_t length = std::wcslen(text_);
    while (length > 0 && (text_[length - 1] == L'\r' || text_[length - 1] == L'\n' ||
                          text_[length - 1] == L' ' || text_[length - 1] == L'\t')) {
      text_[--length] = L'\0';
    }
  }
  ~SystemMessageText() { Release(); }
  SystemMessageText(const SystemMessageText&) = delete;
  SystemMessageText& operator=(const SystemMessageText&) = delete;

  // Empty when the code has no text.
  const wchar_t* text() const { return text_ != nullptr ? text_ : L""; }
  void Release() {
    if (text_ != nullptr) system_.FreeSystemMessage(text_);
    text_ = nullptr;
  }

 private:
  platform::Platform& system_;
  wchar_t* text_;
};
