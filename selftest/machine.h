// What the self-test does on the machine it runs on: files and folders of its
// work folder, the product key, and runs of the launcher that it watches and
// ends.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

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
// The key holds exactly |values| (REG_SZ); with none, the key does not exist.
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
  std::wstring output;     // file for its standard output and error
  // Files where the stand-ins record their starts and ends.
  std::vector<std::wstring> records;
  DWORD limit_ms = 0;
};

struct LaunchResult {
  std::wstring failure;  // why the run could not be started
  bool timed_out = false;
  DWORD exit_code = 0;
  bool box_closed = false;    // the shell's error box showed and was closed
  // At the time limit, a window of the launcher did not answer a message
  // sent to it.
  bool launcher_hung = false;
  std::wstring other_window;  // class and title of another window shown
};

// Starts the launcher and waits until it, every program it started and every
// stand-in that recorded a start have ended, closing the shell's error box
// (a dialog of the launcher) the way a user would. At |limit_ms| it ends them
// all.
LaunchResult RunLauncher(const Launch& launch);

// Ends whatever a run still has running; for an interrupted self-test.
void EndRunningLaunch();

// --- A stand-in's record -----------------------------------------------------

struct Start {
  std::wstring module;
  std::wstring cwd;
  std::wstring command_line;
  std::wstring elevated;  // "1", "0" or "unknown"
};

std::vector<Start> ReadStarts(const std::wstring& record);

}  // namespace selftest
