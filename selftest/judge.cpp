#include "selftest/judge.h"

#include <algorithm>

#include "selftest/can_judge.h"
#include "selftest/checks.h"
#include "selftest/derived.h"
#include "selftest/expected_log.h"
#include "selftest/files.h"
#include "selftest/prepare.h"
#include "selftest/stand_in.h"
#include "selftest/verdicts.h"
#include "testkit/fixture_io.h"

namespace selftest {
namespace {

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

// What the run left at all. A file planted at the log's name that still
// holds the planted bytes is no log of the launcher's.
Traces TracesOf(const Case& row, const CaseFolder& folder) {
  Traces traces;
  std::string log;
  traces.wrote_log = fixture::ReadFileBytes(folder.temp + L"\\" + kLogFileName, &log) &&
                     !((row.log_hard_link || row.log_planted_file ||
                        row.log_planted_foreign_list) &&
                       log == kLinkedBytes);
  for (const std::wstring& name : Names(folder.temp)) {
    traces.made_files = traces.made_files || name != kLogFileName;
  }
  traces.started_programs = !ReadStarts(folder.installer_record).empty() ||
                            !ReadStarts(folder.notifier_record).empty();
  return traces;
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
// the launcher's while it waited for the installer. Where only windows of
// other programs held it up, the case cannot be judged.
Outcome CheckBroadcast(const CaseFolder& folder, const LaunchResult& run) {
  fixture::Settings record;
  fixture::ReadSettings(folder.installer_record, &record);
  const Lines states = fixture::All(record, L"broadcast");
  if (states == Lines{L"sending", L"returned"}) return Outcome{};
  if (states != Lines{L"sending"}) return Fail(L"the installer did not broadcast once");
  const std::wstring never = L"the installer's SendMessage to HWND_BROADCAST never returned";
  if (run.launcher_hung) {
    return Fail(never + L": the launcher's window did not answer while it waited for the installer");
  }
  if (!run.timed_out) return Fail(never);
  Excuses facts;
  facts.broadcast_held_by = run.hung_windows;
  const Outcome excused = Excused(facts);
  if (excused.kind == Outcome::kSkip) return excused;
  return Fail(never + L"; the launcher's window answered, and so did every other window");
}


// The installer's Help > About to the launcher's window was answered at
// once, as the window answers a command that others send: with no dialog.
Outcome CheckCommand(const CaseFolder& folder) {
  fixture::Settings record;
  fixture::ReadSettings(folder.installer_record, &record);
  const Lines states = fixture::All(record, L"command");
  if (states == Lines{L"sending", L"answered"}) return Outcome{};
  if (states == Lines{L"sending", L"no window"}) {
    return Fail(L"the installer found no window of the launcher's class (LAUNCHET) while the "
                L"launcher waited");
  }
  if (states == Lines{L"sending", L"unanswered"}) {
    return Fail(L"the launcher's window did not answer the installer's WM_COMMAND for Help > "
                L"About within 10 s: a command sent by another program opened a dialog");
  }
  return Fail(L"the installer did not send its command once");
}


// Another program renamed the staging folder and put its own in its place
// before the launcher held it: the launcher must find out (the folder is
// another's: 183), and stop, copying and starting nothing.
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
  if (messages.size() != expected.size() + 2 ||
      !std::equal(expected.begin(), expected.end(), messages.begin()) ||
      messages[expected.size()].compare(0, P.size() + 19, P + L"GetTempFileName() =") != 0 ||
      messages.back() != P + L"CreateDirectory() has failed, error=183.") {
    return Fail(L"the staging folder was swapped, and the launcher did not stop: its last line is \"" +
                (messages.empty() ? L"" : messages.back()) + L"\"");
  }
  if (!ReadStarts(folder.installer_record).empty()) return Fail(L"the installer was started");
  return Outcome{};
}


LogComparison CompareLog(const Case& row, const Facts& facts, const Lines& messages,
                         Narrowing narrowing) {
  Lines reasons;
  for (const std::wstring& text : facts.machine->missing_file_texts) {
    reasons.push_back(AsLogged(AsReason(text), narrowing));
  }
  return CompareLines(ExpectedLog(row, facts, narrowing), messages, reasons);
}

// What the stand-in scanner's hold of the staged installer shows: the
// launcher must wait until it is let go, answering messages meanwhile.
// Windows' own scanner may hold the file too: the stand-in then takes its
// hold once that one lets go, and the launcher must have waited for both.
// Held past the launcher's bound, the start fails with the shell's box
// (the log tells the rest).
Outcome CheckScan(const Case& row, const fixture::ScanTally& scan, const LaunchResult& run) {
  if (!scan.held) return Fail(L"the stand-in scanner never got hold of the staged installer");
  if (run.box_closed && !row.held_past_the_bound) {
    return Fail(L"the launcher started the staged installer while the stand-in scanner held "
                L"it, without waiting for it to be let go: the shell's start failed and "
                L"showed its error box");
  }
  if (scan.started_while_held) {
    Excuses facts;
    facts.started_before_the_scan = true;
    return Excused(facts);
  }
  if (scan.answered != 1) {
    return Fail(scan.answered == 0 ? L"the launcher's window did not answer while it waited "
                                     L"for the staged installer to be let go"
                                   : L"the launcher had no window while the stand-in scanner "
                                     L"held the staged installer");
  }
  return Outcome{};
}

Outcome JudgeRun(const Machine& machine, const Case& row, const CaseFolder& folder,
                 const std::vector<std::wstring>& medium_before, const LaunchResult& run,
                 const TempWatch& watch, unsigned started, unsigned ended) {
  if (!run.failure.empty()) {
    if (run.start_error == 0 || !StartedWithUserToken(machine, row)) return Fail(run.failure);
    Excuses facts;
    facts.start_refused = run.start_error;
    const Outcome excused = Excused(facts);
    if (excused.kind == Outcome::kSkip) return excused;
    return Fail(L"Windows refuses to start the launcher with the signed-in user's token, error " +
                std::to_wstring(run.start_error) +
                L" (ERROR_ELEVATION_REQUIRED): the launcher asks for elevation itself");
  }
  if (const std::wstring nothing = NothingDone(TracesOf(row, folder)); !nothing.empty()) {
    return Fail(run.timed_out ? nothing + L", and did not end within its time limit" : nothing);
  }
  if (row.broadcasts) {
    const Outcome broadcast = CheckBroadcast(folder, run);
    if (broadcast.kind != Outcome::kPass) return broadcast;
  }
  if (row.sends_command || row.sends_command_at_start) {
    const Outcome command = CheckCommand(folder);
    if (command.kind != Outcome::kPass) return command;
  }
  if (!run.account_dialog.empty()) {
    return Fail(L"the launcher asked for an account: Windows showed its dialog \"" +
                run.account_dialog + L"\" (XP's answer to the runas verb), which was cancelled");
  }
  if (run.timed_out && row.unseen_station) {
    return Fail(L"on a window station that no one sees, the launcher " +
                (run.unseen_box.empty() ? std::wstring(L"did not end")
                                        : L"showed the shell's error box \"" + run.unseen_box +
                                              L"\", which no one can close, and waited on it") +
                L" until the time limit of " +
                std::to_wstring(static_cast<unsigned>(row.limit_seconds * machine.time_scale)) +
                L" s; its programs were ended");
  }
  if (run.timed_out) {
    return Fail(L"the run did not end within its time limit; its programs were ended");
  }
  if (run.exit_code != 0) return Fail(L"the launcher ended with " + std::to_wstring(run.exit_code));
  if (!run.other_window.empty()) return Fail(L"the launcher showed a window: " + run.other_window);
  if (StartedWithUserToken(machine, row) && run.launcher_elevated != L"0") {
    return Fail(L"the launcher ran elevated, though started with the signed-in user's token");
  }
  const fixture::SwapTally& swap = watch.swap();
  if (row.swap_staging) {
    // Once a file is staged, the launcher must hold the folder already.
    if (swap.renamed > 0 && row.swap_once_staged) {
      return Fail(L"the staging folder was renamed after its first file was staged");
    }
    if (swap.renamed > 0) return JudgeSwapped(row, folder, started, ended);
    if (swap.attempts == 0) {
      return Fail(row.swap_once_staged
                      ? L"the staging folder was never seen with a staged file before the "
                        L"installer started"
                      : L"the staging folder was never seen before the installer started");
    }
    if (swap.other_error != 0) {
      return Fail(L"a rename of the staging folder failed with " +
                  std::to_wstring(swap.other_error) + L", not 32");
    }
  }
  if (row.access_list && !watch.access().unprotected.empty()) {
    return Fail(L"the staging folder was seen without a protected access list as it was made: " +
                watch.access().unprotected);
  }
  if (row.scanner_holds) {
    const Outcome scan = CheckScan(row, watch.scan(), run);
    if (scan.kind != Outcome::kPass) return scan;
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
  std::string log;
  const bool has_log = fixture::ReadFileBytes(folder.temp + L"\\" + kLogFileName, &log);
  if (folder.temp.size() <= kLongestLoggingTemp) {
    Lines messages;
    if (!has_log) return Fail(L"there is no log");
    std::wstring differs = ParseLog(log, started, ended, &messages);
    if (differs.empty()) {
      LogComparison compared = CompareLog(row, facts, messages, Narrowing::kAnsiCodePage);
      // A log in the C locale's narrow text is the launcher's as well.
      if (!compared.differs.empty()) {
        const LogComparison c_locale = CompareLog(row, facts, messages, Narrowing::kCLocale);
        if (c_locale.differs.empty()) compared = c_locale;
      }
      if (compared.held_past_the_bound) {
        Excuses excuses;
        excuses.held_past_the_bound = true;
        return Excused(excuses);
      }
      differs = compared.differs;
    }
    if (!differs.empty()) return Fail(differs);
  } else if (has_log) {
    return Fail(L"a log was written, though its path is too long");
  }
  // Held past the bound, the log shows first whether the launcher waited.
  if (row.held_past_the_bound) {
    const Outcome scan = CheckScan(row, watch.scan(), run);
    if (scan.kind != Outcome::kPass) return scan;
  }
  // The shell's box shows for a missing installer, or for one held past
  // the launcher's wait.
  const bool box_expected = row.installs && !InstallerStarts(row, facts);
  if (run.box_closed && !box_expected) {
    return Fail(L"the launcher showed a dialog box");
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
  if (differs.empty() && row.log_access_list) differs = CheckLogAccessList(machine, folder);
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
              const TempWatch& watch, unsigned started, unsigned ended) {
  Outcome outcome = JudgeRun(machine, row, folder, medium_before, run, watch, started, ended);
  if (run.left_alone.empty()) return outcome;
  // A program that was not waited for may still have changed what was
  // judged: a pass cannot be backed.
  if (outcome.kind == Outcome::kPass) {
    Excuses facts;
    facts.left_alone = run.left_alone;
    return Excused(facts);
  }
  outcome.why += L"; " + LeftAloneNote(run.left_alone);
  return outcome;
}

}  // namespace selftest
