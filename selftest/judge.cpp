#include "selftest/judge.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>

#include "selftest/expected_log.h"
#include "selftest/prepare.h"
#include "tests/fixtures/fixture_io.h"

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

// Splits the log into its messages; every byte must belong to a line
// "HH:MM:SS.mmm   message\r\n" whose time lies within the run (on the local
// clock, a second either side). An empty text when it does.
std::wstring ParseLog(const std::string& log, unsigned started, unsigned ended, Lines* messages) {
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = log.find("\r\n", at);
    unsigned hour, minute, second, millisecond;
    if (end == std::string::npos || end < at + 15 || !Digits(log, at, 2, &hour) ||
        log[at + 2] != ':' || !Digits(log, at + 3, 2, &minute) || log[at + 5] != ':' ||
        !Digits(log, at + 6, 2, &second) || log[at + 8] != '.' ||
        !Digits(log, at + 9, 3, &millisecond) || log.compare(at + 12, 3, "   ") != 0 ||
        log.find('\n', at) < end || log.find('\r', at) < end) {
      return L"log line " + std::to_wstring(messages->size() + 1) + L" is not a log line";
    }
    const unsigned stamp = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    if (started <= ended && (stamp + 1000 < started || stamp > ended + 1000)) {
      return L"log line " + std::to_wstring(messages->size() + 1) +
             L" has a time outside the run";
    }
    std::wstring message;
    for (size_t i = at + 15; i < end; ++i) message += static_cast<wchar_t>(static_cast<unsigned char>(log[i]));
    messages->push_back(message);
    at = end + 2;
  }
  return L"";
}

std::wstring CompareLines(const Lines& expected, const Lines& found) {
  for (size_t i = 0; i < std::max(expected.size(), found.size()); ++i) {
    const std::wstring number = L"log line " + std::to_wstring(i + 1);
    if (i >= found.size()) return L"the log ends before line " + std::to_wstring(i + 1) + L" \"" + expected[i] + L"\"";
    if (i >= expected.size()) return number + L" is one too many: \"" + found[i] + L"\"";
    if (!Matches(expected[i], found[i])) {
      return number + L": expected \"" + expected[i] + L"\", found \"" + found[i] + L"\"";
    }
  }
  return L"";
}

// The program a command line names (quoted, or up to the first blank) and
// the rest, without surrounding blanks.
std::pair<std::wstring, std::wstring> SplitCommandLine(const std::wstring& command_line) {
  size_t end = command_line.find(L' ');
  std::wstring program = command_line.substr(0, end);
  if (!command_line.empty() && command_line[0] == L'"') {
    end = command_line.find(L'"', 1);
    program = command_line.substr(1, end == std::wstring::npos ? end : end - 1);
    if (end != std::wstring::npos) ++end;
  }
  std::wstring rest = end < command_line.size() ? command_line.substr(end) : L"";
  rest.erase(0, rest.find_first_not_of(L' '));
  rest.erase(rest.find_last_not_of(L' ') + 1);
  return {program, rest};
}

// Each staged file as the run left it. For a file that is not there, the
// same copy is tried once more, so that the log's error code is the one this
// machine gives.
std::vector<Staged> StagedState(const CaseFolder& folder, const std::wstring& staging) {
  std::vector<Staged> state;
  for (const std::wstring& file : StagedFiles()) {
    Staged staged;
    const std::wstring copy = staging + L"\\" + file;
    staged.present = GetFileAttributesW(copy.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!staged.present) {
      if (CopyFileW((folder.medium + L"\\" + file).c_str(), copy.c_str(), FALSE)) {
        DeleteFileW(copy.c_str());
      } else {
        staged.error = GetLastError();
      }
    }
    state.push_back(staged);
  }
  return state;
}

bool NotifierStarts(const Case& row, const Facts& facts) {
  return row.installs && InstallerStaged(facts) &&
         row.setup_directory != SetupDirectory::kMissing &&
         row.setup_directory != SetupDirectory::kEmpty;
}

// Only a launcher that runs unelevated shows whether it asks for elevation:
// whatever an elevated program starts is elevated too. XP has no elevation.
bool JudgesElevation(const Case& row, const Facts& facts) {
  return row.unelevated_launcher && facts.machine->version.dwMajorVersion >= 6;
}

std::wstring CheckInstaller(const Case& row, const Facts& facts) {
  const auto starts = ReadStarts(facts.folder->installer_record);
  if (!row.installs || !InstallerStaged(facts)) {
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
  if (start.command_line != Quoted(path)) {
    return L"the notifier was started by the command line " + start.command_line;
  }
  if (!SamePath(start.cwd, facts.staging)) return L"the notifier ran in " + start.cwd;
  if (JudgesElevation(row, facts) && start.elevated != L"0") {
    return L"the notifier ran elevated";
  }
  return L"";
}

std::wstring CheckStagedFiles(const Case& row, const Facts& facts) {
  for (size_t i = 0; i < StagedFiles().size(); ++i) {
    const std::wstring& file = StagedFiles()[i];
    const std::wstring copy = facts.staging + L"\\" + file;
    if (!facts.staged[i].present) {
      if (facts.staged[i].error == 0) return file + L" was not staged, yet it can be copied";
      continue;
    }
    if (file == row.over_limit) return file + L" was staged: its path is not over the limit here";
    std::string staged_bytes, medium_bytes;
    if (!fixture::ReadFileBytes(copy, &staged_bytes) ||
        !fixture::ReadFileBytes(facts.folder->medium + L"\\" + file, &medium_bytes) ||
        staged_bytes != medium_bytes) {
      return L"the staged " + file + L" differs from the medium's";
    }
  }
  return L"";
}

// The staged copies of a read-only medium are writable, and the staging
// folder can be removed.
std::wstring CheckRemovable(const Facts& facts) {
  for (const std::wstring& file : StagedFiles()) {
    const std::wstring copy = facts.staging + L"\\" + file;
    if (GetFileAttributesW(copy.c_str()) & FILE_ATTRIBUTE_READONLY) {
      return L"the staged " + file + L" is read-only";
    }
    if (!DeleteFileW(copy.c_str())) {
      return L"the staged " + file + L" cannot be deleted, error " + std::to_wstring(GetLastError());
    }
  }
  if (!RemoveDirectoryW((facts.staging + L"\\data").c_str()) ||
      !RemoveDirectoryW(facts.staging.c_str())) {
    return L"the staging folder cannot be removed, error " + std::to_wstring(GetLastError());
  }
  return L"";
}

// An access list in SDDL: its flags (after "D:") and its entries, sorted.
struct Sddl {
  std::wstring flags;
  std::vector<std::wstring> entries;
};

Sddl ParseSddl(const std::wstring& text) {
  Sddl sddl;
  const size_t first = text.find(L'(');
  sddl.flags = text.substr(2, first == std::wstring::npos ? std::wstring::npos : first - 2);
  for (size_t at = first; at != std::wstring::npos; at = text.find(L'(', at + 1)) {
    sddl.entries.push_back(text.substr(at, text.find(L')', at) - at + 1));
  }
  std::sort(sddl.entries.begin(), sddl.entries.end());
  return sddl;
}

// The access list in SDDL as Windows writes it (aliases for well-known
// accounts); empty if |descriptor| is not one.
std::wstring AccessListText(PSECURITY_DESCRIPTOR descriptor) {
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                            DACL_SECURITY_INFORMATION, &text,
                                                            nullptr)) {
    return L"";
  }
  std::wstring result = text;
  LocalFree(text);
  return result;
}

// |text| with every |from| replaced by |to|.
std::wstring Replaced(std::wstring text, const std::wstring& from, const std::wstring& to) {
  for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// |what| at |path| has an access list of exactly the entries of |wanted|
// (SDDL), with list flags among |flags|.
std::wstring CheckAccessListOf(const std::wstring& what, const std::wstring& path,
                               const std::wstring& wanted, const std::vector<std::wstring>& flags) {
  PSECURITY_DESCRIPTOR found = nullptr;
  const DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                             nullptr, nullptr, &found);
  if (status != ERROR_SUCCESS) {
    return what + L"'s access list cannot be read, error " + std::to_wstring(status);
  }
  const std::wstring found_text = AccessListText(found);
  LocalFree(found);
  // Nothing to compare: ParseSddl needs at least "D:".
  if (found_text.empty()) return what + L"'s access list cannot be written as SDDL";
  PSECURITY_DESCRIPTOR built = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(wanted.c_str(), SDDL_REVISION_1,
                                                            &built, nullptr)) {
    return L"the expected access list cannot be built, error " + std::to_wstring(GetLastError());
  }
  const std::wstring wanted_text = AccessListText(built);
  LocalFree(built);
  if (wanted_text.empty()) return L"the expected access list cannot be written as SDDL";
  const Sddl have = ParseSddl(found_text);
  if (std::find(flags.begin(), flags.end(), have.flags) == flags.end() ||
      have.entries != ParseSddl(wanted_text).entries) {
    return what + L"'s access list is " + found_text + L", expected " + wanted_text;
  }
  return L"";
}

// The staging folder is protected and grants full control, inherited by
// files and folders, to SYSTEM, the Administrators and the account that ran
// the launcher; its Data folder and a staged file have those three grants,
// inherited (ID), and nothing else. Windows may mark a list auto-inherited
// (AI) as it makes the folder or file; that is no grant.
std::wstring CheckAccessList(const Machine& machine, const Facts& facts) {
  const std::wstring staging = kStagingAccessStart + machine.user_sid + kStagingAccessEnd;
  const std::wstring inherited = Replaced(staging, L"D:P(", L"D:(");
  std::wstring differs = CheckAccessListOf(L"the staging folder", facts.staging, staging,
                                           {L"P", L"PAI"});
  if (differs.empty()) {
    differs = CheckAccessListOf(L"the staged Data folder", facts.staging + L"\\data",
                                Replaced(inherited, L";OICI;", L";OICIID;"), {L"", L"AI"});
  }
  if (differs.empty()) {
    differs = CheckAccessListOf(std::wstring(L"the staged ") + kAutorunName,
                                facts.staging + L"\\" + kAutorunName,
                                Replaced(inherited, L";OICI;", L";ID;"), {L"", L"AI"});
  }
  return differs;
}

// A name as GetTempFileNameW makes it from the prefix: "KES", 1 to 4 hex
// digits, ".tmp".
bool IsStagingName(const std::wstring& name) {
  const size_t digits = name.size() < 7 ? 0 : name.size() - 7;
  if (digits < 1 || digits > 4 || name.compare(0, 3, kStagingPrefix) != 0 ||
      _wcsicmp(name.c_str() + 3 + digits, L".tmp") != 0) {
    return false;
  }
  return name.find_first_not_of(L"0123456789ABCDEFabcdef", 3) == 3 + digits;
}


// The installer's broadcast returned: every top-level window answered it,
// the launcher's while it waited for the installer.
std::wstring CheckBroadcast(const CaseFolder& folder, const LaunchResult& run) {
  fixture::Settings record;
  fixture::ReadSettings(folder.installer_record, &record);
  const Lines states = fixture::All(record, L"broadcast");
  if (states == Lines{L"sending", L"returned"}) return L"";
  if (states != Lines{L"sending"}) return L"the installer did not broadcast once";
  const std::wstring never = L"the installer's SendMessage to HWND_BROADCAST never returned";
  if (run.launcher_hung) {
    return never + L": the launcher's window did not answer while it waited for the installer";
  }
  if (run.timed_out) return never + L"; the launcher's window answered, another window did not";
  return never;
}


// Another program renamed the staging folder and put its own in its place
// before the launcher held it: the launcher must find out (the folder is
// another's: 183) or fail to hold it (the rename still has it open: 32; it is
// gone: 2), and stop, copying and starting nothing.
Outcome JudgeSwapped(const Case& row, const CaseFolder& folder, unsigned started,
                     unsigned ended) {
  std::string log;
  Lines messages;
  if (!fixture::ReadFileBytes(folder.temp + L"\\" + kLogFileName, &log)) {
    return Fail(L"there is no log");
  }
  std::wstring differs = ParseLog(log, started, ended, &messages);
  if (!differs.empty()) return Fail(differs);
  const Lines expected = Lines{P + L"start"} + row.decision;
  const Lines stops = {P + L"CreateDirectory() has failed, error=183.",
                       P + L"CreateFile() has failed, error=32.",
                       P + L"CreateFile() has failed, error=2."};
  if (messages.size() != expected.size() + 2 ||
      !std::equal(expected.begin(), expected.end(), messages.begin()) ||
      messages[expected.size()].compare(0, P.size() + 19, P + L"GetTempFileName() =") != 0 ||
      std::find(stops.begin(), stops.end(), messages.back()) == stops.end()) {
    return Fail(L"the staging folder was swapped, and the launcher did not stop: its last line is \"" +
                (messages.empty() ? L"" : messages.back()) + L"\"");
  }
  if (!ReadStarts(folder.installer_record).empty()) return Fail(L"the installer was started");
  return Outcome{};
}


Outcome JudgeRun(const Machine& machine, const Case& row, const CaseFolder& folder,
                 const std::vector<std::wstring>& medium_before, const LaunchResult& run,
                 const fixture::SwapTally& swap, unsigned started, unsigned ended) {
  if (!run.failure.empty()) return Fail(run.failure);
  if (row.broadcasts) {
    const std::wstring differs = CheckBroadcast(folder, run);
    if (!differs.empty()) return Fail(differs);
  }
  if (!run.account_dialog.empty()) {
    return Fail(L"the launcher asked for an account: Windows showed its dialog \"" +
                run.account_dialog + L"\" (XP's answer to the runas verb), which was cancelled");
  }
  if (run.timed_out) {
    return Fail(L"the run did not end within its time limit; its programs were ended");
  }
  if (run.exit_code != 0) return Fail(L"the launcher ended with " + std::to_wstring(run.exit_code));
  if (!run.other_window.empty()) return Fail(L"the launcher showed a window: " + run.other_window);
  if (row.unelevated_launcher && machine.version.dwMajorVersion >= 6 &&
      run.launcher_elevated != L"0") {
    return Fail(L"the launcher ran elevated, though started with the signed-in user's token");
  }
  if (row.swap_staging) {
    if (swap.renamed > 0) return JudgeSwapped(row, folder, started, ended);
    if (swap.attempts == 0) {
      return Fail(L"the staging folder was never seen before the installer started");
    }
    if (swap.last_error != ERROR_SHARING_VIOLATION) {
      return Fail(L"a rename of the staging folder failed with " +
                  std::to_wstring(swap.last_error) + L", not 32");
    }
  }

  Facts facts = {&machine, &folder, L"", {}};
  std::vector<std::wstring> others;
  for (const std::wstring& name : Names(folder.temp)) {
    if (name != kLogFileName) others.push_back(name);
  }
  if (!row.installs && !others.empty()) return Fail(L"the run left " + others[0] + L" in TEMP");
  if (row.installs) {
    if (others.size() != 1 || !IsStagingName(others[0])) {
      return Fail(L"the temporary directory holds no single staging folder");
    }
    facts.staging = folder.temp + L"\\" + others[0];
    facts.staged = StagedState(folder, facts.staging);
  }
  if (run.box_closed && (!row.installs || InstallerStaged(facts))) {
    return Fail(L"the launcher showed a dialog box");
  }

  std::string log;
  const bool has_log = fixture::ReadFileBytes(folder.temp + L"\\" + kLogFileName, &log);
  if (folder.temp.size() <= kLongestLoggingTemp) {
    Lines messages;
    if (!has_log) return Fail(L"there is no log");
    std::wstring differs = ParseLog(log, started, ended, &messages);
    if (differs.empty()) differs = CompareLines(ExpectedLog(row, facts), messages);
    if (!differs.empty()) return Fail(differs);
  } else if (has_log) {
    return Fail(L"a log was written, though its path is too long");
  }

  std::wstring differs = row.installs ? CheckStagedFiles(row, facts) : L"";
  if (differs.empty()) differs = CheckInstaller(row, facts);
  if (differs.empty()) differs = CheckNotifier(row, facts);
  if (differs.empty() && Names(folder.medium, true) != medium_before) {
    differs = L"the medium was changed";
  }
  if (differs.empty() && row.log_hard_link) {
    std::string linked;
    if (!fixture::ReadFileBytes(folder.linked, &linked) || linked != kLinkedBytes) {
      differs = L"the file linked at the log's name was changed";
    }
  }
  if (differs.empty() && row.log_planted_file) {
    // An owner that cannot be read backs no verdict.
    const std::wstring owner = OwnerOf(folder.temp + L"\\" + kLogFileName);
    if (owner.empty()) {
      differs = L"the log's owner cannot be read";
    } else if (owner == kLocalServiceSid) {
      differs = L"the log was written into the file that LOCAL SERVICE owns";
    }
  }
  if (differs.empty() && row.access_list) differs = CheckAccessList(machine, facts);
  if (differs.empty() && row.read_only_medium) differs = CheckRemovable(facts);
  return differs.empty() ? Outcome{} : Fail(differs);
}

}  // namespace

Outcome Fail(const std::wstring& why) { return {Outcome::kFail, why}; }

unsigned MillisecondsOfDay(const SYSTEMTIME& time) {
  return ((time.wHour * 60u + time.wMinute) * 60u + time.wSecond) * 1000u + time.wMilliseconds;
}

Outcome Judge(const Machine& machine, const Case& row, const CaseFolder& folder,
              const std::vector<std::wstring>& medium_before, const LaunchResult& run,
              const fixture::SwapTally& swap, unsigned started, unsigned ended) {
  Outcome outcome = JudgeRun(machine, row, folder, medium_before, run, swap, started, ended);
  if (run.left_alone.empty()) return outcome;
  // A program that was not waited for may still have changed what was
  // judged: a pass cannot be backed.
  const std::wstring note = L"left alone, as they cannot be proven the self-test's own:" +
                            run.left_alone.substr(0, run.left_alone.size() - 1);
  if (outcome.kind == Outcome::kPass) return {Outcome::kSkip, note};
  outcome.why += L"; " + note;
  return outcome;
}

}  // namespace selftest
