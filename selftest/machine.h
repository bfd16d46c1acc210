// What the self-test does on the machine it runs on: files and folders of its
// work folder, the product key, and runs of the launcher that it watches and
// ends.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "selftest/can_judge.h"

namespace selftest {

// --- Files -------------------------------------------------------------------

// Two paths name the same file: equal once both have long names, no
// repeated backslashes and one case.
bool SamePath(const std::wstring& a, const std::wstring& b);
// Makes |path| and every missing folder above it.
bool MakeFolders(const std::wstring& path);
// Removes |path| and everything below it, read-only files and paths over the
// path limit included. True when nothing is left.
bool RemoveTree(const std::wstring& path);
// The names directly in |folder|, sorted; with |recursive|, every file below
// it as a relative path.
std::vector<std::wstring> Names(const std::wstring& folder, bool recursive = false);
// A path of exactly |units| UTF-16 units: |root| and folders of at most 100
// characters below it.
std::wstring PathOfLength(const std::wstring& root, size_t units);

// --- The product key (HKLM\SOFTWARE\Kestrane\ZRT, the 32-bit view, which is
// this 32-bit program's own) -----------------------------------------------------

using Values = std::vector<std::pair<std::wstring, std::wstring>>;

bool ProductKeyExists();
// Creates the key to see whether it can be written; the Windows error if not.
long ProbeProductKey();
// The key holds exactly |values| (REG_SZ); with none, the key does not
// exist. False, and nothing written, after StopForGood.
bool SetProductKey(const Values& values);
// Removes the key, and the vendor key when it was not there before the
// self-test and is empty.
void RemoveProductKey(bool vendor_key_was_there);
bool VendorKeyExists();

// --- Runs of the launcher ----------------------------------------------------

struct Launch {
  std::wstring program;
  std::wstring directory;  // its current directory
  std::wstring temp;       // TMP and TEMP in its environment
  std::wstring output;     // file for its standard output and error; none: not kept
  HANDLE token = nullptr;  // the token to start it with; none: this program's
  DWORD limit_ms = 0;
};

struct LaunchResult {
  std::wstring failure;  // why the run could not be started, or was stopped
  bool timed_out = false;
  DWORD exit_code = 0;
  std::wstring launcher_elevated;  // "1", "0", or "unknown" where Windows has no elevation
  bool box_closed = false;         // the shell's error box showed and was closed
  std::wstring account_dialog;     // title of a dialog that asked for an account
  std::wstring other_window;       // class and title of another window shown
  // At the time limit, a window of the launcher did not answer a message
  // sent to it.
  bool launcher_hung = false;
  // Processes started by the launcher that could not be followed, and so
  // were neither waited for nor ended.
  std::wstring left_alone;
};

// Starts the launcher and waits until it and every program it started have
// ended, closing the shell's error box (a dialog of the launcher) the way a
// user would, and cancelling a dialog that asks for an account. At
// |limit_ms| it ends them all. Only processes this program can prove its
// own are waited for or ended: the launcher, by the handle of its start;
// the programs it starts, by the job or by their parent's ID (which the
// launcher's handle keeps from being reused) and a creation time after the
// launcher's.
LaunchResult RunLauncher(const Launch& launch);

// For Ctrl-C: ends whatever a run still has running and waits for it; from
// then on no run starts and the product key is not written again.
void StopForGood();
bool Stopped();

// --- Elevation and volumes ---------------------------------------------------

// The signed-in user's token as the shell got it, for a launcher started as
// the user starts it, and the facts that tell whether that run can be
// judged. The caller closes |token|.
ElevationFacts ShellToken(HANDLE* token);

// The volume that holds |path|.
VolumeFacts VolumeOf(const std::wstring& path);

// |token|'s TOKEN_USER, in a buffer of its own; empty when it cannot be read.
std::vector<BYTE> TokenUserOf(HANDLE token);

// "1", "0", or "unknown" (XP) for the process's token.
std::wstring ElevationOf(HANDLE process);

// The launcher's version block: its fixed file and product versions
// ("a.b.c.d") and its "FileVersion" and "ProductVersion" texts. False when
// it has none.
struct VersionBlock {
  std::wstring file_version, product_version, file_version_text, product_version_text;
};
bool ReadVersionBlock(const std::wstring& path, VersionBlock* block);

// --- A stand-in's record -----------------------------------------------------

struct Start {
  std::wstring module;
  std::wstring cwd;
  std::wstring command_line;
  std::wstring elevated;  // "1", "0" or "unknown"
};

std::vector<Start> ReadStarts(const std::wstring& record);

}  // namespace selftest
