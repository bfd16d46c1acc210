// Texts the self-test derives from its own names and from what the machine
// answers: the versions on either side of the current one, and the reasons
// it accepts for a missing installer. Plain logic without the Windows API,
// so that the host tests run it.
#pragma once

#include <string>
#include <vector>

namespace selftest {

// For a version "a.b.c.d" (each part at most 65535, as the version block
// holds it): one that is older only in its last part (d - 1, borrowing from
// the parts before it), and one that is newer in the third part and lower in
// the last (c + 1 and d 0, carrying into the parts before it), so that a
// launcher that compares any part alone gets one of them wrong. Empty for
// a text that is not such a version, or that has none on that side.
std::wstring OlderVersion(const std::wstring& version);
std::wstring NewerVersion(const std::wstring& version);

// |text| as the launcher logs a system message: without the line end and
// blanks that FormatMessageW's texts end with.
std::wstring AsReason(const std::wstring& text);

// The texts after "ShellExecuteEx error=" that a missing installer may
// give: |system_texts| (this machine's FormatMessageW texts for errors 2
// and 3, as the log holds them) and the two the log's reference names.
bool MissingInstallerReason(const std::wstring& found, const std::vector<std::wstring>& system_texts);

}  // namespace selftest
