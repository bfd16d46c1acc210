// SetupZRT-selftest.exe: runs the launcher through its cases (cases.cpp,
// with the log each expects in expected_log.cpp) on the machine it runs on
// and reports on each: this file is the command line and the run of a case;
// prepare.cpp makes a case's folder and judge.cpp judges what its run left.
//
// SetupZRT-selftest.exe [--launcher PATH] [--keep] [CASE...]
//
// Each case gets a folder under a work folder in this program's temporary
// directory: a medium with the launcher and a stand-in installer, a product
// folder with a stand-in notifier, and the temporary directory the launcher
// gets as TMP and TEMP. The case sets the product key, runs the launcher from
// the medium, and compares the log, the staging folder and the stand-ins'
// records with what the case expects, or skips a case the machine cannot
// judge, saying why. Time limits are multiplied by
// LAUNCHER_TIME_SCALE when that is set (for emulated machines).
// Exit codes: 0 every case passed or was skipped; 1 a case failed; 2 refused
// or misused.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "selftest/case.h"
#include "selftest/files.h"
#include "selftest/interrupt.h"
#include "selftest/judge.h"
#include "selftest/machine.h"
#include "selftest/names.h"
#include "selftest/owners.h"
#include "selftest/prepare.h"
#include "selftest/product_key.h"
#include "selftest/run.h"
#include "selftest/stand_in.h"
#include "selftest/watch.h"
#include "testkit/fixture_io.h"
#include "testkit/launcher_job.h"

namespace selftest {
namespace {

// What the machine at hand shows before a case is prepared: a SKIP when
// it cannot judge |row|. |token| receives the token for a launcher that
// must run unelevated.
Outcome CannotJudge(const Machine& machine, const Case& row, const std::wstring& work,
                    Handle* token) {
  Excuses facts;
  if (machine.wine && !row.wine_cannot.empty()) facts.wine_cannot = L"Wine " + row.wine_cannot;
  const VolumeFacts volume = VolumeOf(work);
  if (row.log_hard_link) facts.needs_hard_links = volume;
  // An owner is kept where access lists are.
  if (row.NeedsAccessLists()) facts.needs_access_lists = volume;
  if (facts.wine_cannot.empty() && StartedWithUserToken(machine, row)) {
    facts.unelevated_start = ShellToken(token);
  }
  const Outcome excused = Excused(facts);
  if (excused.kind == Outcome::kSkip) token->Close();
  return excused;
}

Outcome RunCase(const Machine& machine, const Case& row, const std::wstring& work) {
  Handle token;
  const Outcome cannot = CannotJudge(machine, row, work, &token);
  if (cannot.kind == Outcome::kSkip) return cannot;
  CaseFolder folder;
  const Outcome prepared = Prepare(machine, row, work + L"\\" + row.name, &folder);
  if (prepared.kind != Outcome::kPass) return prepared;
  const std::vector<std::wstring> medium_before = Names(folder.medium, true);
  Launch launch;
  launch.program = folder.medium + L"\\" + kLauncherName;
  launch.directory = folder.medium;
  launch.temp = folder.temp;
  // A launcher started with another token gets no handles of this program.
  if (token.empty()) launch.output = folder.root + L"\\output.txt";
  launch.token = token.get();
  launch.limit_ms = static_cast<DWORD>(row.limit_seconds * 1000 * machine.time_scale);
  fixture::InvisibleDesktop unseen;
  if (row.unseen_station) {
    if (const DWORD error = unseen.Create(); error != 0) {
      return Fail(L"no window station of the self-test's own can be made, error " +
                  std::to_wstring(error));
    }
    launch.desktop = unseen.name();
    launch.desktop_handle = unseen.desktop();
  }
  SYSTEMTIME time;
  GetLocalTime(&time);
  const unsigned started = MillisecondsOfDay(time);
  TempWatch watch(row, folder);
  const LaunchResult run = RunLauncher(launch);
  watch.Stop();
  token.Close();
  GetLocalTime(&time);
  return Judge(machine, row, folder, medium_before, run, watch, started,
               MillisecondsOfDay(time));
}

// --- Output and the command line -------------------------------------------------

void Print(const std::wstring& line) {
  const std::wstring text = line + L"\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
  } else {
    const std::string bytes = fixture::ToUtf8(text);
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
}

bool RunsOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The SID, as text, of this program's account (TokenUser) or of the owner
// that its token gives what it makes (TokenOwner); empty if unknown.
std::wstring TokenSid(TOKEN_INFORMATION_CLASS which) {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return L"";
  std::vector<BYTE> buffer(1024);
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), which, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &size)) {
    return L"";
  }
  return SidText(which == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner
                                     : reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::wstring FolderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L'\\'));
}

// This program's temporary directory, by its long name, without the
// trailing backslash; empty if there is none.
std::wstring TempFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD units = GetTempPathW(MAX_PATH + 1, path);
  if (units == 0 || units > MAX_PATH) return L"";
  std::wstring base(32768, L'\0');
  const DWORD long_units = GetLongPathNameW(path, &base[0], static_cast<DWORD>(base.size()));
  base = long_units > 0 && long_units < base.size() ? base.substr(0, long_units) : path;
  while (!base.empty() && base.back() == L'\\') base.pop_back();
  return base;
}

// A new folder in this program's temporary directory.
std::wstring MakeWorkFolder() {
  const std::wstring base = TempFolder();
  if (base.empty()) return L"";
  for (unsigned number = 0; number < 1000; ++number) {
    const std::wstring folder = base + L"\\" + kWorkFolderPrefix +
                                std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(number);
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
  }
  return L"";
}

bool g_vendor_key_was_there = false;
std::wstring g_work;

// Ctrl-C, or the console closing: from here on nothing starts and nothing
// writes the product key. Windows ends the program 5 s after a close event,
// which may be before the run is ended, so the key goes first; the run's
// programs (the installer writes the key) may write it again until they
// are ended, so it goes once more after. At log-off Windows calls no
// handler: the marker stays and names the key.
BOOL WINAPI Interrupted(DWORD) {
  StopStarting();
  RemoveProductKey(g_vendor_key_was_there);
  EndRunning();
  if (RemoveProductKey(g_vendor_key_was_there)) UnmarkKeyWritten(g_work);
  Print(L"interrupted: the product key is removed; the work folder is kept: " + g_work);
  return FALSE;  // the default handler ends the program
}

// The launcher's version block against the version this self-test judges:
// an empty text when every version in it is that one.
std::wstring VersionBlockDiffers(const std::wstring& launcher) {
  VersionBlock block;
  if (!ReadVersionBlock(launcher, &block)) return launcher + L" has no version block";
  const std::pair<const wchar_t*, std::wstring> versions[] = {
      {L"file version", block.file_version},
      {L"product version", block.product_version},
      {L"FileVersion text", block.file_version_text},
      {L"ProductVersion text", block.product_version_text}};
  for (const auto& version : versions) {
    if (version.second != kCurrentVersionText) {
      return L"the version block of " + launcher + L" gives " + version.first + L" \"" +
             version.second + L"\"; this self-test judges " + kCurrentVersionText +
             L": take both programs from one release";
    }
  }
  return L"";
}

int Usage(const std::wstring& why) {
  Print(why + L"; usage: SetupZRT-selftest.exe [--launcher PATH] [--keep] [CASE...]");
  return 2;
}

int SelfTest(int count, wchar_t** arguments) {
  Machine machine;
  machine.self = fixture::ModulePath();
  machine.launcher = FolderOf(machine.self) + L"\\" + kLauncherName;
  bool keep = false;
  std::vector<Case> chosen;
  const std::vector<Case> all = Cases();
  for (int i = 1; i < count; ++i) {
    const std::wstring argument = arguments[i];
    if (argument == L"--keep") {
      keep = true;
    } else if (argument == L"--launcher") {
      if (++i == count) return Usage(L"--launcher needs a path");
      wchar_t full[MAX_PATH] = {};
      if (GetFullPathNameW(arguments[i], MAX_PATH, full, nullptr) == 0) {
        return Usage(L"--launcher " + std::wstring(arguments[i]) + L": not a path");
      }
      machine.launcher = full;
    } else if (!argument.empty() && argument[0] == L'-') {
      return Usage(L"unknown option " + argument);
    } else {
      auto found = std::find_if(all.begin(), all.end(),
                                [&](const Case& row) { return row.name == argument; });
      if (found == all.end()) return Usage(L"no case is named " + argument);
      chosen.push_back(*found);
    }
  }
  if (chosen.empty()) chosen = all;
  if (GetFileAttributesW(machine.launcher.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Print(L"refused: there is no launcher at " + machine.launcher);
    return 2;
  }
  if (const std::wstring differs = VersionBlockDiffers(machine.launcher); !differs.empty()) {
    Print(L"refused: " + differs);
    return 2;
  }
  if (ProductKeyExists()) {
    const std::wstring left = KeyLeftBy(TempFolder());
    Print(L"refused: HKLM\\" + std::wstring(kProductRegistryKey) + L" exists" +
          (left.empty() ? L", so the product may be installed here: run the self-test on a "
                          L"machine without it"
                        : L": " + left));
    return 2;
  }
  g_vendor_key_was_there = VendorKeyExists();
  const std::wstring work = g_work = MakeWorkFolder();
  if (work.empty()) {
    Print(L"refused: no work folder can be made in the temporary directory");
    return 2;
  }
  // From before the key is first written.
  if (!MarkKeyWritten(work, g_vendor_key_was_there)) {
    RemoveTree(work);
    Print(L"refused: no file can be written in the work folder " + work);
    return 2;
  }
  SetConsoleCtrlHandler(Interrupted, TRUE);
  if (const long status = ProbeProductKey(); status != ERROR_SUCCESS) {
    RemoveProductKey(g_vendor_key_was_there);
    SetConsoleCtrlHandler(Interrupted, FALSE);
    RemoveTree(work);
    Print(L"refused: HKLM\\" + std::wstring(kProductRegistryKey) + L" cannot be written (error " +
          std::to_wstring(status) + L"): run the self-test from an elevated prompt");
    return 2;
  }
  machine.wine = RunsOnWine();
  machine.version = fixture::TrueVersion();
  machine.user_sid = TokenSid(TokenUser);
  machine.owner_sid = TokenSid(TokenOwner);
  machine.missing_file_texts = {SystemText(ERROR_FILE_NOT_FOUND), SystemText(ERROR_PATH_NOT_FOUND)};
  const std::wstring scale = fixture::Environment(L"LAUNCHER_TIME_SCALE");
  if (!scale.empty() && _wtof(scale.c_str()) >= 1) machine.time_scale = _wtof(scale.c_str());

  int passed = 0, failed = 0, skipped = 0;
  for (const Case& row : chosen) {
    const Outcome outcome = RunCase(machine, row, work);
    // After Ctrl-C no verdict is given: the handler ends the program.
    if (Stopped()) Sleep(INFINITE);
    if (outcome.kind == Outcome::kPass) {
      ++passed;
      Print(L"PASS " + row.name);
    } else if (outcome.kind == Outcome::kFail) {
      ++failed;
      Print(L"FAIL " + row.name + L": " + outcome.why);
    } else {
      ++skipped;
      Print(L"SKIP " + row.name + L": " + outcome.why);
    }
  }
  if (RemoveProductKey(g_vendor_key_was_there)) UnmarkKeyWritten(work);
  SetConsoleCtrlHandler(Interrupted, FALSE);
  if (keep || failed > 0) {
    Print(L"The work folder is kept: " + work);
  } else if (!RemoveTree(work)) {
    Print(L"The work folder could not be removed whole: " + work);
  }
  Print(std::to_wstring(passed) + L" passed, " + std::to_wstring(failed) + L" failed, " +
        std::to_wstring(skipped) + L" skipped");
  return failed > 0 ? 1 : 0;
}

}  // namespace
}  // namespace selftest

int wmain(int count, wchar_t** arguments) {
  int exit_code = 0;
  if (selftest::ActAsStandIn(&exit_code)) return exit_code;
  return selftest::SelfTest(count, arguments);
}

