// Verdicts on what a run left that need no Windows call once the facts are
// read: access lists as SDDL text, and whether the launcher did anything.
// Plain logic, so that the host tests run it.
#pragma once

#include <string>
#include <vector>

namespace selftest {

// An access list in SDDL ("D:" flags, then entries): its flags and its
// entries, sorted.
struct Sddl {
  std::wstring flags;
  std::vector<std::wstring> entries;
};
Sddl ParseSddl(const std::wstring& text);

// |found| (SDDL, as Windows writes it) has exactly the entries of |wanted|
// and list flags among |flags|: an empty text, else what differs, naming
// |what|.
std::wstring AccessListDiffers(const std::wstring& what, const std::wstring& found,
                               const std::wstring& wanted, const std::vector<std::wstring>& flags);

// The log's owner (SID text) and access list (SDDL) against the launcher's
// own list |wanted|: the owner is one of |owners| (the account that ran the
// launcher, or its token's default owner: the Administrators for an
// elevated administrator), the list is protected with exactly |wanted|'s
// entries. Where the machine keeps no list as it was given (Wine maps it
// onto Unix permissions and reads back another), |grantees_only| compares
// only whom the list grants anything to: none but |wanted|'s.
std::wstring LogAccessListDiffers(const std::wstring& owner, const std::wstring& found,
                                  const std::wstring& wanted,
                                  const std::vector<std::wstring>& owners, bool grantees_only);

// What a run left: whether the launcher wrote a log of its own, made
// anything else in its temporary directory, and started any program.
struct Traces {
  bool wrote_log = false;
  bool made_files = false;
  bool started_programs = false;
};

// A launcher that left no trace at all (it could not make its window, say)
// is named as such, whatever the case expected: an empty text otherwise.
std::wstring NothingDone(const Traces& traces);

}  // namespace selftest
