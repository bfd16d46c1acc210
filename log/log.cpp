#include "log/log.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cwchar>

#include "common/private_access.h"
#include "platform/error_codes.h"
#include "platform/owner.h"

namespace {

// How often a foreign file at the log's name is removed and the new log
// made, when someone puts a name there again in between.
constexpr int kLogReplaceAttempts = 3;

// Module-wide: the one log stream of the process, or null.
platform::Handle LogStream = nullptr;

// Collects narrow text and hands it on in chunks, so that a message of any
// length is written whole without a buffer of its size.
class NarrowWriter {
 public:
  NarrowWriter(platform::Platform& system, platform::Handle stream)
      : system_(system), stream_(stream) {}
  ~NarrowWriter() { Flush(); }

  // Converts with the runtime's default character set; a unit that set
  // cannot hold becomes '?' so that the rest of the line survives.
  void Put(const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (used_ + MB_LEN_MAX > sizeof(buffer_)) Flush();
      int bytes = std::wctomb(buffer_ + used_, text[i]);
      if (bytes < 0) {
        buffer_[used_++] = '?';
      } else {
        used_ += static_cast<size_t>(bytes);
      }
    }
  }
  void Put(const wchar_t* text) { Put(text, std::wcslen(text)); }

 private:
  void Flush() {
    if (used_ == 0) return;
    if (stream_ != nullptr) {
      system_.WriteLogFile(stream_, buffer_, used_);
    } else {
      system_.WriteStandardOutput(buffer_, used_);
    }
    used_ = 0;
  }

  platform::Platform& system_;
  platform::Handle stream_;  // null: standard output
  char buffer_[512];
  size_t used_ = 0;
};

void PutNumber(NarrowWriter& out, unsigned long long magnitude, bool negative,
               unsigned min_digits) {
  wchar_t digits[24];
  size_t n = 0;
  do {
    digits[sizeof(digits) / sizeof(digits[0]) - 1 - n++] =
        static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 || n < min_digits);
  if (negative) digits[sizeof(digits) / sizeof(digits[0]) - 1 - n++] = L'-';
  out.Put(digits + sizeof(digits) / sizeof(digits[0]) - n, n);
}

// The launcher's own printf subset. %s always means a wide string here, on
// every compiler and runtime.
void PutFormatted(NarrowWriter& out, const wchar_t* format, va_list arguments) {
  const wchar_t* literal = format;
  for (const wchar_t* p = format; *p != L'\0'; ++p) {
    if (*p != L'%') continue;
    out.Put(literal, static_cast<size_t>(p - literal));
    switch (*++p) {
      case L's': {
        const wchar_t* text = va_arg(arguments, const wchar_t*);
        if (text != nullptr) out.Put(text);
        break;
      }
      case L'd': {
        long long value = va_arg(arguments, int);
        PutNumber(out, static_cast<unsigned long long>(value < 0 ? -value : value),
                  value < 0, 1);
        break;
      }
      case L'u':
        PutNumber(out, va_arg(arguments, unsigned), false, 1);
        break;
      case L'%':
        out.Put(L"%", 1);
        break;
      default:  // not a conversion of ours: print it as it stands
        out.Put(p - 1, *p == L'\0' ? 1 : 2);
        if (*p == L'\0') return;
        break;
    }
    literal = p + 1;
  }
  out.Put(literal);
}

// A log file that has not become the log stream.
using LogFile =
    Owner<platform::Handle, platform::PlatformClose<&platform::Platform::CloseLogFileHandle>>;

// The log stream on |file|, which it then owns.
platform::Handle TakeAsStream(platform::Platform& system, LogFile& file) {
  return system.LogStreamFromFile(file.Detach());
}

// The log at |path| as a stream on a file of the launcher's own; null when
// none can be had. The name may be a second name (hard link) of another
// file, or a link of another kind, planted by someone who can write to the
// temporary directory but not to that file: writing through it would change
// the other file. Or it is a file of another account, planted so that its
// owner, who may always change its access list, can read and change the log
// afterwards; or a file whose access list lets others do so (one moved in
// from elsewhere, one that took the entries of a temporary directory that
// all may write to). Such a name alone is removed and a new file made in its
// place, with the launcher's private list. An earlier log of the launcher's
// own is emptied, and a log another launcher holds open is left alone:
// opening it fails.
platform::Handle OpenOwnLogFile(platform::Platform& system, const wchar_t* path) {
  wchar_t security[kPrivateAccessUnits] = {};
  if (!PrivateAccessList(system, kLogSecurityStart, security)) return nullptr;
  LogFile file(system, system.OpenLogFile(path, false, security));
  if (file.get() == nullptr) return nullptr;
  platform::FileFacts facts;
  if (!system.LogFileFacts(file.get(), path, &facts)) return nullptr;
  // Where the volume keeps no owners or lists (FAT, exFAT), no file is
  // anyone's, whatever the system answers for them.
  const bool others = !facts.no_access_lists && (!facts.owned || !facts.private_list);
  if (facts.links == 1 && !facts.reparse_point && !others) {
    if (!system.TruncateLogFile(file.get())) return nullptr;
    return TakeAsStream(system, file);
  }
  file.Close();
  for (int attempt = 0; attempt < kLogReplaceAttempts; ++attempt) {
    // DeleteFileW removes the name only; the other file keeps its content.
    // A name already gone (2) leaves the place free all the same.
    if (!system.RemoveFile(path) && system.LastError() != kFileNotFound) return nullptr;
    LogFile fresh(system, system.OpenLogFile(path, true, security));
    if (fresh.get() != nullptr) return TakeAsStream(system, fresh);
    // 80: a name was planted again in between.
    if (system.LastError() != kFileExists) return nullptr;
  }
  return nullptr;
}

// "HH:MM:SS.mmm", 12 units and the terminator.
void FormatTimestamp(const platform::LocalTime& time, wchar_t (&text)[13]) {
  const unsigned fields[] = {time.hour, time.minute, time.second};
  for (int i = 0; i < 3; ++i) {
    text[i * 3] = static_cast<wchar_t>(L'0' + fields[i] / 10 % 10);
    text[i * 3 + 1] = static_cast<wchar_t>(L'0' + fields[i] % 10);
    text[i * 3 + 2] = i < 2 ? L':' : L'.';
  }
  text[9] = static_cast<wchar_t>(L'0' + time.milliseconds / 100 % 10);
  text[10] = static_cast<wchar_t>(L'0' + time.milliseconds / 10 % 10);
  text[11] = static_cast<wchar_t>(L'0' + time.milliseconds % 10);
  text[12] = L'\0';
}

}  // namespace

int OpenLog(platform::Platform& system) {
  if (LogStream != nullptr) return 1;

  wchar_t path[kLogPathUnits] = {};
  uint32_t length = system.TempPath(kLogPathUnits, path);
  if (length == 0 || length > kLogPathUnits) return 3;
  // The directory already ends with a backslash; the name and the
  // terminator must fit behind it.
  size_t directory_units = 0;  // GetTempPathW may fill the buffer without NUL
  while (directory_units < kLogPathUnits && path[directory_units] != L'\0') ++directory_units;
  const size_t name_units = sizeof(kLogFileName) / sizeof(kLogFileName[0]);
  if (directory_units + name_units > kLogPathUnits) return 4;
  std::wmemcpy(path + directory_units, kLogFileName, name_units);

  system.DebugOutput(path);
  LogStream = OpenOwnLogFile(system, path);
  return LogStream != nullptr ? 0 : 5;
}

int WriteLog(platform::Platform& system, const wchar_t* format, ...) {
  wchar_t timestamp[13];
  FormatTimestamp(system.Now(), timestamp);
  {
    NarrowWriter console(system, nullptr);
    console.Put(timestamp);
    console.Put(L"\n", 1);
  }
  if (LogStream == nullptr) {
    system.FlushStandardOutput();
    return 1;
  }

  {
    NarrowWriter file(system, LogStream);
    file.Put(timestamp);
    file.Put(L"   ", 3);
  }
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  {
    NarrowWriter console(system, nullptr);
    PutFormatted(console, format, arguments);
  }
  {
    NarrowWriter file(system, LogStream);
    PutFormatted(file, format, again);
  }
  va_end(again);
  va_end(arguments);
  system.FlushLogFile(LogStream);
  // The echo goes out as the entry does, in one write where it fits.
  system.FlushStandardOutput();
  return 0;
}

int CloseLog(platform::Platform& system) {
  if (LogStream == nullptr) return 1;
  platform::Handle stream = LogStream;
  LogStream = nullptr;
  return system.CloseLogFile(stream) != 0 ? 2 : 0;
}
