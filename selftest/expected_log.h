// What the launcher must write and stage: the log's lines, case by case,
// and the files it copies.
#pragma once

#include <string>
#include <vector>

#include "selftest/case.h"
#include "selftest/names.h"

namespace selftest {

inline const std::wstring kCurrentVersion = kCurrentVersionText;
// The log's path must fit in kLogPathUnits: the temporary directory has at
// most this many units.
inline constexpr size_t kLongestLoggingTemp =
    kLogPathUnits - 1 - (sizeof(kLogFileName) / sizeof(wchar_t));

// The files of the medium that the launcher stages, relative to the medium
// and to the staging folder alike.
const std::vector<std::wstring>& StagedFiles();

// --- The decision's log lines ------------------------------------------------

// A run without the product key.
extern const Lines kNoKey;

std::wstring Quoted(const std::wstring& text);

// The on-device edition's lines for BuildVersion |version|; |parsed| is the
// parser's line.
Lines OnDevice(const std::wstring& version, const std::wstring& parsed, const Lines& verdict);
// The same for a version the parser reads whole.
Lines Found(const std::wstring& version, const Lines& verdict);
// The product key of the on-device edition at |version|.
Values OnDeviceKey(const std::wstring& version);

// --- The whole log -----------------------------------------------------------

// The log's narrow character set. The log is read one byte to a unit, so
// each gives the bytes it writes, one to a unit.
enum class Narrowing {
  // The runtime's C locale, which the launcher never changes: U+0000 to
  // U+00FF as one byte each, every other unit '?'.
  kCLocale,
  // This machine's ANSI code page (WideCharToMultiByte with CP_ACP), where
  // what it cannot hold becomes '?'.
  kAnsiCodePage,
};

// |text| as the log's narrow text holds it.
std::wstring AsLogged(const std::wstring& text, Narrowing narrowing);

// The log's messages that |row| expects, given what the run left.
Lines ExpectedLog(const Case& row, const Facts& facts, Narrowing narrowing);

}  // namespace selftest
