// What Windows answers to the file and process calls whose failures the
// launcher handles, as one table: the host tests hold the fake to it, and
// platform_answers.exe holds Win32Platform to it under Wine, so that the fake
// cannot drift from what it stands in for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace answers {

// A protected list, as the log file is made with.
inline constexpr wchar_t kLogList[] = L"D:P(A;;FA;;;SY)";

// What a row makes before its call, each with the row's paths.
enum class Step {
  kAddFile,
  kAddDirectory,
  kSetReadOnly,
  // Another process holds the file open for writing, sharing reading at
  // most (a second launcher holds its log so); kReleaseHold lets go.
  kHoldOpen,
  kReleaseHold,
  kAddHardLink,      // |path| a second name of the file |other|
  kAddSymbolicLink,  // |path| a symbolic link to |other|
  kNoPathLimit,      // the fake's switch for the launcher's own bounds
  kOpenLog,          // Platform::OpenLogFile, left open
  kOpenAndCloseLog,  // Platform::OpenLogFile, then CloseLogFileHandle
};

struct SetUp {
  Step step;
  std::wstring path;
  std::wstring other = {};
};

// The Platform call a row makes, as the launcher makes it.
enum class Call {
  kRemoveFile,
  kCopyOver,  // |path| onto |other|
  kStartProcess,
  kProbeForStart,
  kShellStart,
  kOpenLogFile,
  kMakeDirectory,
  kChangeDirectory,
  kTempFileName,
};

// How a row's answer is held against a real Windows (Wine).
enum class OnWindows {
  kSameCode,        // the result and the code
  kAnyFailure,      // Microsoft documents no code: any failure will do
  kDocumentedOnly,  // Wine answers otherwise than the documentation (|why|): not run
};

struct Row {
  const char* name;
  std::vector<SetUp> set_up;
  Call call;
  std::wstring path;
  std::wstring other;  // kCopyOver: the destination
  uint32_t error;      // 0: the call succeeds
  OnWindows on_windows = OnWindows::kSameCode;
  const char* why = nullptr;  // for kAnyFailure and kDocumentedOnly
};

// Every row. Paths are on C:\, the medium's drive D:\ and a drive E:\ that
// holds nothing.
std::vector<Row> Rows();

// What each row starts from: the temporary directory C:\Temp and the setup
// medium at D:\.
std::vector<SetUp> World();

// The set-up steps that are no Platform call, for the fake or a real system.
class Stage {
 public:
  virtual ~Stage() = default;
  virtual void AddFile(const std::wstring& path) = 0;
  virtual void AddDirectory(const std::wstring& path) = 0;
  virtual void SetReadOnly(const std::wstring& path) = 0;
  virtual void HoldOpen(const std::wstring& path) = 0;
  virtual void ReleaseHold(const std::wstring& path) = 0;
  virtual void AddHardLink(const std::wstring& name, const std::wstring& existing) = 0;
  virtual void AddSymbolicLink(const std::wstring& name, const std::wstring& target) = 0;
  virtual void NoPathLimit() = 0;
};

struct Answer {
  bool succeeded;
  uint32_t error;  // LastError() right after a failed call
};

// Makes the world and |row|'s set-up through |stage| and |system|, makes
// |row|'s call and closes what the row opened. |place| turns each of the
// row's paths into the one the system works on.
Answer Ask(platform::Platform& system, Stage& stage, const Row& row,
           const std::function<std::wstring(const std::wstring&)>& place);

}  // namespace answers
