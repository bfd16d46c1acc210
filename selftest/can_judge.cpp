#include "selftest/can_judge.h"

namespace selftest {

std::wstring HardLinksCannotBeJudged(const VolumeFacts& volume) {
  if ((volume.flags & kSupportsHardLinks) != 0 || volume.file_system == L"NTFS") return L"";
  return L"the temporary directory's volume (" + volume.file_system + L") makes no hard links";
}

std::wstring AccessListsCannotBeJudged(const VolumeFacts& volume) {
  if ((volume.flags & kPersistentAcls) != 0) return L"";
  return L"the temporary directory's volume (" + volume.file_system + L") keeps no access lists";
}

std::wstring ElevationCannotBeJudged(const ElevationFacts& facts) {
  if (!facts.shell_found) {
    return L"no signed-in user's shell runs on this desktop, so the launcher cannot be started "
           L"unelevated";
  }
  if (facts.shell_error != 0) {
    return L"the token of the signed-in user's shell cannot be had, error " +
           std::to_wstring(facts.shell_error);
  }
  if (!facts.same_account) {
    return L"the signed-in user's shell runs as another account than this program: run the "
           L"self-test elevated from that user's own session";
  }
  if (facts.shell_elevation_type != kElevationTypeLimited) {
    return L"the signed-in user's shell runs with a full token (EnableLUA is 0, or the built-in "
           L"Administrator with FilterAdministratorToken 0), so the launcher cannot run "
           L"unelevated";
  }
  if (facts.consent_prompt_behavior_admin != 0) {
    return L"Windows would ask for consent (ConsentPromptBehaviorAdmin is " +
           std::to_wstring(facts.consent_prompt_behavior_admin) +
           L") and nobody answers here: on a throw-away machine set ConsentPromptBehaviorAdmin "
           L"to 0 under HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
  }
  return L"";
}

std::wstring StartCannotBeJudged(uint32_t error) {
  if (error == kElevationRequired) return L"";
  // The errors that managed machines are known to give, by their names.
  const struct {
    uint32_t error;
    const wchar_t* name;
  } known[] = {
      {5, L"ERROR_ACCESS_DENIED"},
      {1058, L"ERROR_SERVICE_DISABLED: the Secondary Logon service is disabled"},
      {1260, L"ERROR_ACCESS_DISABLED_BY_POLICY: AppLocker or a software restriction policy "
             L"keeps the user's token from running programs in the temporary directory"},
      {1314, L"ERROR_PRIVILEGE_NOT_HELD: this program's token lacks SeImpersonatePrivilege, "
             L"which policy may remove"},
  };
  std::wstring named = L"error " + std::to_wstring(error);
  for (const auto& entry : known) {
    if (entry.error == error) named += std::wstring(L" (") + entry.name + L")";
  }
  return L"Windows refuses to start the launcher with the signed-in user's token, " + named;
}

std::wstring BroadcastCannotBeJudged(bool launcher_answered, const std::wstring& hung_windows) {
  if (!launcher_answered || hung_windows.empty()) return L"";
  return L"the launcher's window answered, and the installer's broadcast waits for windows of "
         L"other programs that do not answer: " + hung_windows;
}

std::wstring PlantedOwnerCannotBeJudged(uint32_t privilege_error,
                                        const std::wstring& owner_read_back,
                                        const std::wstring& wanted_owner) {
  if (privilege_error == kNotAllAssigned) {
    return L"this program's token does not hold SeRestorePrivilege (policy decides who does), "
           L"so no file can be given to another account";
  }
  if (owner_read_back.empty()) return L"the planted file's owner cannot be read back";
  if (owner_read_back != wanted_owner) {
    return L"the volume kept " + owner_read_back + L" as the planted file's owner, not " +
           wanted_owner + L", which was set";
  }
  return L"";
}

std::wstring TempLengthCannotBeJudged(size_t wanted, size_t made) {
  if (made == wanted) return L"";
  return L"this program's temporary directory is too long for a temporary directory of " +
         std::to_wstring(wanted) + L" units below it: set TEMP to a shorter folder";
}

std::wstring HardLinkCannotBeJudged(uint32_t error) {
  if (error == 0) return L"";
  return L"CreateHardLinkW refuses a hard link in the temporary directory, error " +
         std::to_wstring(error);
}

std::wstring LeftAloneNote(const std::wstring& left_alone) {
  std::wstring listed = left_alone;
  if (!listed.empty() && listed.back() == L';') listed.pop_back();
  return L"left alone, as they cannot be proven the self-test's own:" + listed;
}

std::wstring Excuse(const Excuses& facts) {
  if (!facts.wine_cannot.empty()) return facts.wine_cannot + L" (judged on Windows only)";
  const std::wstring reasons[] = {
      facts.needs_hard_links ? HardLinksCannotBeJudged(*facts.needs_hard_links) : L"",
      facts.needs_access_lists ? AccessListsCannotBeJudged(*facts.needs_access_lists) : L"",
      facts.unelevated_start ? ElevationCannotBeJudged(*facts.unelevated_start) : L"",
      facts.temp_length
          ? TempLengthCannotBeJudged(facts.temp_length->first, facts.temp_length->second)
          : L"",
      HardLinkCannotBeJudged(facts.hard_link_error),
      facts.planted_owner ? PlantedOwnerCannotBeJudged(facts.planted_owner->privilege_error,
                                                       facts.planted_owner->owner_read_back,
                                                       facts.planted_owner->wanted_owner)
                          : L"",
      facts.start_refused ? StartCannotBeJudged(*facts.start_refused) : L"",
      facts.broadcast_held_by ? BroadcastCannotBeJudged(true, *facts.broadcast_held_by) : L"",
      facts.started_before_the_scan
          ? L"the launcher started the installer before the stand-in scanner could hold it, so "
            L"the run cannot show whether it waits"
          : L"",
      facts.held_past_the_bound
          ? L"another program on this machine (a virus scanner, most likely) held the staged "
            L"installer for longer than the launcher's 30 s wait, so its start failed as it "
            L"must: exclude the self-test's work folder from the scanner"
          : L"",
      facts.left_alone.empty() ? L"" : LeftAloneNote(facts.left_alone),
  };
  for (const std::wstring& reason : reasons) {
    if (!reason.empty()) return reason;
  }
  return L"";
}

}  // namespace selftest
