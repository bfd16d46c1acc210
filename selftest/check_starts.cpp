#include "selftest/checks.h"

#include "selftest/expected_log.h"
#include "selftest/files.h"
#include "selftest/stand_in.h"

namespace selftest {
namespace {

// The program a command line names (quoted, or up to the first blank) and
// the rest, without surrounding blanks.
std::pair<std::wstring, std::wstring> SplitCommandLine(const std::wstring& command_line) {
  // With no blank, end is npos, and the whole text is the program.
  size_t end = command_line.find(L' ');
  std::wstring program = command_line.substr(0, end);
  if (!command_line.empty() && command_line[0] == L'"') {
    end = command_line.find(L'"', 1);
    // For "C:\a b\x.exe" /q the closing quote is at 13, so 12 characters are the program and the
    // rest starts at 14. Without a closing quote, everything after the first is the program.
    program = command_line.substr(1, end == std::wstring::npos ? end : end - 1);
    if (end != std::wstring::npos) ++end;
  }
  // An end of npos is not below the size, so it gives an empty rest instead of a substr out of
  // range.
  std::wstring rest = end < command_line.size() ? command_line.substr(end) : L"";
  rest.erase(0, rest.find_first_not_of(L' '));
  // In a rest without other characters the search gives npos, and npos + 1 is 0, so the erase
  // starts at 0 and is valid on an empty text.
  rest.erase(rest.find_last_not_of(L' ') + 1);
  return {program, rest};
}

bool NotifierStarts(const Case& row, const Facts& facts) {
  return InstallerStarts(row, facts) &&
         row.setup_directory != SetupDirectory::kMissing &&
         row.setup_directory != SetupDirectory::kEmpty;
}

// Only a launcher that runs unelevated shows whether it asks for elevation:
// whatever an elevated program starts is elevated too.
bool JudgesElevation(const Case& row, const Facts& facts) {
  return StartedWithUserToken(*facts.machine, row);
}

}  // namespace

std::wstring CheckInstaller(const Case& row, const Facts& facts) {
  const auto starts = ReadStarts(facts.folder->installer_record);
  if (!InstallerStarts(row, facts)) {
    return starts.empty() ? L"" : L"the installer was started: " + starts[0].module;
  }
  if (starts.size() != 1) {
    return L"the installer started " + std::to_wstring(starts.size()) + L" times, not once";
  }
  const Start& start = starts[0];
  const std::wstring path = facts.staging + L"\\" + kStagedInstaller;
  if (!SamePath(start.module, path)) return L"the installer ran as " + start.module;
  const auto command = SplitCommandLine(start.command_line);
  if (!SamePath(command.first, path) || !command.second.empty()) {
    return L"the installer was started by the command line " + start.command_line;
  }
  if (!SamePath(start.cwd, facts.staging)) return L"the installer ran in " + start.cwd;
  if (JudgesElevation(row, facts) && start.elevated != L"1") {
    return L"the installer ran without elevation";
  }
  return L"";
}

std::wstring CheckNotifier(const Case& row, const Facts& facts) {
  const auto starts = ReadStarts(facts.folder->notifier_record);
  if (!NotifierStarts(row, facts)) {
    return starts.empty() ? L"" : L"a notifier was started: " + starts[0].module;
  }
  if (starts.size() != 1) {
    return L"a notifier started " + std::to_wstring(starts.size()) + L" times, not once";
  }
  const Start& start = starts[0];
  const std::wstring path = facts.folder->product + kNotifierSuffix;
  if (!SamePath(start.module, path)) return L"the notifier ran as " + start.module;
  // Stricter than for the installer: the text must be the quoted path exactly, letter case
  // included.
  if (start.command_line != Quoted(path)) {
    return L"the notifier was started by the command line " + start.command_line;
  }
  if (!SamePath(start.cwd, facts.staging)) return L"the notifier ran in " + start.cwd;
  if (JudgesElevation(row, facts) && start.elevated != L"0") {
    return L"the notifier ran elevated";
  }
  return L"";
}

}  // namespace selftest
