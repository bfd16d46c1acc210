// The types a case of the self-test is made of: the row of the table, the
// machine it runs on, the folder it is prepared in and what its run left.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "selftest/can_judge.h"
#include "selftest/log_lines.h"
#include "selftest/product_key.h"

namespace selftest {

// Where the installer points SetupDirectory, and so where the notifier is.
enum class SetupDirectory { kProduct, kWithBlank, kTrailingBackslash, kEmpty, kMissing };

struct Case {
  std::wstring name;
  Values registry;  // the product key before the run; none: no key
  Lines decision;   // the check's lines after "start"
  bool installs = true;
  unsigned exit_code = 0;  // the installer's
  SetupDirectory setup_directory = SetupDirectory::kProduct;
  bool installer_on_medium = true;
  bool read_only_medium = false;
  std::wstring temp_name = L"temp";  // the temporary directory, in the case folder
  size_t temp_units = 0;             // if not 0: a temporary directory of this length
  std::wstring over_limit;           // a staged file whose path is over the path limit
  bool log_hard_link = false;
  bool log_planted_file = false;  // a file of another account at the log's name
  // A file of the launcher's own account at the log's name, whose list
  // grants Everyone reading besides the launcher's own three.
  bool log_planted_foreign_list = false;
  bool log_access_list = false;  // the log's owner and list are judged
  bool swap_staging = false;      // another program keeps swapping the staging folder
  bool swap_once_staged = false;  // ... from when its first file is staged on
  bool broadcasts = false;        // the installer broadcasts with SendMessage
  bool sends_command = false;     // the installer sends the launcher's window Help > About
  bool sends_command_at_start = false;  // ... as it starts, before the launcher waits
  // A stand-in virus scanner holds the staged installer, with no sharing,
  // from the moment its copy is closed: for kScannerHoldMs, or for
  // kPastTheBoundMs, past the launcher's bound on its wait.
  bool scanner_holds = false;
  bool held_past_the_bound = false;
  bool access_list = false;
  // The launcher runs unelevated, as a user starts it (Vista and later).
  bool unelevated_launcher = false;
  // The launcher runs on a desktop of a window station of its own that is
  // not visible, as a deployment's run as SYSTEM does.
  bool unseen_station = false;
  std::wstring wine_cannot;  // why Wine cannot judge the case: "Wine <this>"
  DWORD limit_seconds = 60;

  // The case reads owners or access lists in the temporary directory.
  bool NeedsAccessLists() const {
    return access_list || log_planted_file || log_planted_foreign_list || log_access_list;
  }

  Case& Registry(Values values, Lines lines, bool does_install) {
    registry = std::move(values);
    decision = std::move(lines);
    installs = does_install;
    return *this;
  }
  Case& Exit(unsigned code) { exit_code = code; return *this; }
  Case& Setup(SetupDirectory kind) { setup_directory = kind; return *this; }
  Case& NoInstaller() { installer_on_medium = false; return *this; }
  Case& ReadOnlyMedium() { read_only_medium = true; return *this; }
  Case& TempName(std::wstring name_) { temp_name = std::move(name_); return *this; }
  Case& TempUnits(size_t units) { temp_units = units; return *this; }
  Case& OverLimit(std::wstring file) {
    over_limit = std::move(file);
    wine_cannot = L"applies no path limit";
    return *this;
  }
  Case& LogHardLink() { log_hard_link = true; return *this; }
  Case& Broadcasts() { broadcasts = true; return *this; }
  Case& SendsCommand() { sends_command = true; return *this; }
  Case& SendsCommandAtStart() { sends_command_at_start = true; return *this; }
  Case& ScannerHolds() { scanner_holds = true; return *this; }
  Case& HeldPastTheBound() { held_past_the_bound = true; return *this; }
  Case& LogPlantedFile() {
    log_planted_file = log_access_list = true;
    wine_cannot = L"keeps no owner that a program sets";
    return *this;
  }
  Case& LogPlantedForeignList() {
    log_planted_foreign_list = log_access_list = true;
    return *this;
  }
  Case& LogAccessList() { log_access_list = true; return *this; }
  Case& SwapStaging() { swap_staging = true; return *this; }
  Case& SwapStagingOnceStaged() {
    swap_staging = swap_once_staged = true;
    return *this;
  }
  Case& AccessList() {
    access_list = true;
    wine_cannot = L"stores no access lists";
    return *this;
  }
  Case& UnseenStation(DWORD seconds) {
    unseen_station = true;
    limit_seconds = seconds;
    return *this;
  }
  Case& UnelevatedLauncher() {
    unelevated_launcher = true;
    wine_cannot = L"runs every program elevated";
    return *this;
  }
};

// A case's verdict; for a case's preparation, kPass when all is in place.
struct Outcome {
  enum Kind { kPass, kFail, kSkip } kind = kPass;
  std::wstring why;
};

Outcome Fail(const std::wstring& why);
// A SKIP with Excuse's reason when |facts| excuse the case; else kPass.
inline Outcome Excused(const Excuses& facts) {
  const std::wstring why = Excuse(facts);
  return why.empty() ? Outcome{} : Outcome{Outcome::kSkip, why};
}

// A row of the table: its name, and the decision's lines of a run without
// the product key.
Case Row(const wchar_t* name);

// Every case, in the order they run.
std::vector<Case> Cases();

// How long the stand-in scanner holds the staged installer: a scan of a few
// seconds, well within the launcher's wait of 30 s; or for 10 s longer than
// that wait, yet well within the case's time limit, so that a launcher with
// no bound on its wait logs the end of the hold instead of the bound.
inline constexpr DWORD kScannerHoldMs = 3000;
inline constexpr DWORD kPastTheBoundMs = 40000;

struct Machine {
  bool wine = false;
  std::wstring self;      // this program
  std::wstring launcher;  // the launcher under test
  RTL_OSVERSIONINFOW version = {};
  std::wstring user_sid;  // the account this program, and the launcher, run as
  // The owner their tokens give what they make: the account, or the
  // Administrators for an elevated administrator.
  std::wstring owner_sid;
  // FormatMessageW's texts for 2 and 3 (a file or folder not found), in the
  // language the launcher asks for: the shell's reason for a missing
  // installer.
  std::vector<std::wstring> missing_file_texts;
  double time_scale = 1;
};

// The case starts the launcher with the signed-in user's token, unelevated.
// On XP, which has no elevation, the launcher runs as this program does.
inline bool StartedWithUserToken(const Machine& machine, const Case& row) {
  return row.unelevated_launcher && machine.version.dwMajorVersion >= 6;
}

struct CaseFolder {
  std::wstring root;
  std::wstring medium;
  std::wstring temp;
  std::wstring product;  // SetupDirectory as the installer writes it
  std::wstring installer_record;
  std::wstring notifier_record;
  std::wstring linked;   // the file a hard link at the log's name leads to
};

// What the run shows about one staged file.
struct Staged {
  bool present = false;
  DWORD error = 0;  // when absent: what Windows answers to the same copy
};

// What a run left, beside the case's folder.
struct Facts {
  const Machine* machine;
  const CaseFolder* folder;
  std::wstring staging;
  std::vector<Staged> staged;
};

inline bool InstallerStaged(const Facts& facts) { return facts.staged.back().present; }

// The launcher's start of the installer succeeds: the case installs, the
// installer is staged, and nothing holds it past the launcher's wait.
inline bool InstallerStarts(const Case& row, const Facts& facts) {
  return row.installs && InstallerStaged(facts) && !row.held_past_the_bound;
}

}  // namespace selftest
