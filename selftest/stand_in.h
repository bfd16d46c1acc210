// The self-test's stand-ins for the product's installer and notifier: copies
// of the self-test itself that act by the plan they carry.
#pragma once

#include <string>
#include <vector>

namespace selftest {

// Writes a stand-in at |destination|: a copy of the program at |self|, marked
// as a GUI program (so that Windows opens no console for it), carrying |plan|
// ("key=value" lines, UTF-8) at its end, where it reads its instructions:
//   role      "installer" or "notifier"
//   record    file that each start and end is appended to
//   exit      exit code (default 0)
//   key       a subkey of HKEY_LOCAL_MACHINE that it writes values under
//   value     "name=text": a REG_SZ value it writes there (repeatable)
//   broadcast when present, the installer then broadcasts WM_SETTINGCHANGE
//             ("Environment") with a plain SendMessage, recording
//             "broadcast=sending" before and "broadcast=returned" after
//   command   when present, the installer then sends the launcher's window
//             (class "LAUNCHET") WM_COMMAND for Help > About (104) with a
//             time limit of 10 s, recording "command=sending" before and
//             after it "command=answered", "command=unanswered" or, without
//             such a window, "command=no window"
//   command_at_start  the same, but first of all, while the shell may still
//             be starting it
//   staging_list  when present, the installer records its staging folder's
//             access list (SDDL) as it starts: "staging_list=..."
bool WriteStandIn(const std::wstring& self, const std::wstring& destination,
                  const std::string& plan);

// When this program is a stand-in (it carries a plan), does what the plan
// says and gives the exit code; otherwise returns false.
bool ActAsStandIn(int* exit_code);

// --- A stand-in's record -----------------------------------------------------

struct Start {
  std::wstring module;
  std::wstring cwd;
  std::wstring command_line;
  std::wstring elevated;  // "1", "0" or "unknown"
};

std::vector<Start> ReadStarts(const std::wstring& record);

}  // namespace selftest
