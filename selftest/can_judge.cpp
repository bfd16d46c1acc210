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

}  // namespace selftest
