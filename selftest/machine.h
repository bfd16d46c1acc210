// The facts of the machine the self-test runs on: tokens and elevation,
// volumes, and the launcher's version block.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "selftest/can_judge.h"
#include "selftest/owners.h"

namespace selftest {

// The signed-in user's token as the shell got it, for a launcher started as
// the user starts it, and the facts that tell whether that run can be
// judged.
ElevationFacts ShellToken(Handle* token);

// The volume that holds |path|.
VolumeFacts VolumeOf(const std::wstring& path);

// |token|'s TOKEN_USER, in a buffer of its own; empty when it cannot be read.
std::vector<BYTE> TokenUserOf(HANDLE token);

// "1", "0", or "unknown" (XP) for the process's token.
std::wstring ElevationOf(HANDLE process);

// FormatMessageW's text for |code| in the language the launcher asks for
// (LANG_NEUTRAL, SUBLANG_DEFAULT), as it gives it; empty when it has none.
std::wstring SystemText(DWORD code);

// The launcher's version block: its fixed file and product versions
// ("a.b.c.d") and its "FileVersion" and "ProductVersion" texts. False when
// it has none.
struct VersionBlock {
  std::wstring file_version, product_version, file_version_text, product_version_text;
};
bool ReadVersionBlock(const std::wstring& path, VersionBlock* block);

}  // namespace selftest
