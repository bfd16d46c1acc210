// SetupZRT-selftest.exe's choice between judging a case and skipping it, for
// the machines a release engineer may meet: the verdict must be one the
// machine can back.
#include <gtest/gtest.h>

#include <string>

#include "selftest/can_judge.h"

namespace {

using selftest::ElevationFacts;
using selftest::VolumeFacts;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(SelfTestCanJudge, TheVolumeOfTheTemporaryDirectory) {
  const struct {
    const char* name;
    VolumeFacts volume;
    const char* hard_links;    // the SKIP reason, or "" when judged
    const char* access_lists;
  } cases[] = {
      {"NTFS on Windows 7 and later", {L"NTFS", 0x004000ff}, "", ""},
      {"NTFS before Windows 7, without the hard-link flag", {L"NTFS", 0x000000ff}, "", ""},
      {"FAT32", {L"FAT32", 0x00000206}, "the temporary directory's volume (FAT32) makes no hard links",
       "the temporary directory's volume (FAT32) keeps no access lists"},
      {"exFAT", {L"exFAT", 0x00000206}, "the temporary directory's volume (exFAT) makes no hard links",
       "the temporary directory's volume (exFAT) keeps no access lists"},
      {"a file system that says it has both", {L"ReFS", 0x00400008}, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(selftest::HardLinksCannotBeJudged(c.volume)), c.hard_links) << c.name;
    EXPECT_EQ(Narrow(selftest::AccessListsCannotBeJudged(c.volume)), c.access_lists) << c.name;
  }
}

TEST(SelfTestCanJudge, TheUnelevatedLaunch) {
  ElevationFacts ready;
  ready.shell_found = true;
  ready.same_account = true;
  ready.shell_elevation_type = selftest::kElevationTypeLimited;
  ready.consent_prompt_behavior_admin = 0;
  const auto with = [&](void (*change)(ElevationFacts&)) {
    ElevationFacts facts = ready;
    change(facts);
    return facts;
  };
  const struct {
    const char* name;
    ElevationFacts facts;
    const char* reason_part;  // "" when the case runs
  } cases[] = {
      {"an administrator's filtered token, elevation without prompting", ready, ""},
      {"no shell", with([](ElevationFacts& f) { f.shell_found = false; }),
       "no signed-in user's shell"},
      {"the shell's token denied", with([](ElevationFacts& f) { f.shell_error = 5; }),
       "cannot be had, error 5"},
      {"another account's shell", with([](ElevationFacts& f) { f.same_account = false; }),
       "another account"},
      {"User Account Control off", with([](ElevationFacts& f) { f.shell_elevation_type = 1; }),
       "EnableLUA"},
      {"the built-in Administrator", with([](ElevationFacts& f) { f.shell_elevation_type = 2; }),
       "FilterAdministratorToken"},
      {"Windows' default: consent asked",
       with([](ElevationFacts& f) { f.consent_prompt_behavior_admin = 5; }),
       "ConsentPromptBehaviorAdmin is 5"},
      {"credentials asked", with([](ElevationFacts& f) { f.consent_prompt_behavior_admin = 1; }),
       "set ConsentPromptBehaviorAdmin to 0 under "
       "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"},
  };
  for (const auto& c : cases) {
    const std::string reason = Narrow(selftest::ElevationCannotBeJudged(c.facts));
    if (std::string(c.reason_part).empty()) {
      EXPECT_EQ(reason, "") << c.name;
    } else {
      EXPECT_NE(reason.find(c.reason_part), std::string::npos) << c.name << ": " << reason;
    }
  }
}

}  // namespace
