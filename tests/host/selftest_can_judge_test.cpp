// SetupZRT-selftest.exe's choice between judging a case and skipping it, for
// the machines a release engineer may meet: the verdict must be one the
// machine can back.
#include <gtest/gtest.h>

#include <string>

#include "selftest/can_judge.h"
#include "selftest/derived.h"

namespace {

using selftest::ElevationFacts;
using selftest::VolumeFacts;

// Cuts each wide unit to one char, which keeps only ASCII text intact; the texts compared in these
// tests are ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// A SKIP reason holds |part|; an empty |part|: the case is judged.
void ExpectReason(const std::wstring& reason, const char* part, const std::string& row) {
  // The empty part needs its own branch: searching for an empty string succeeds in any text, so a
  // case wrongly skipped would pass.
  if (std::string(part).empty()) {
    EXPECT_EQ(Narrow(reason), "") << row;
  } else {
    EXPECT_NE(Narrow(reason).find(part), std::string::npos) << row << ": " << Narrow(reason);
  }
}

// The two questions are answered apart, from the file system's name and its flags. 0x004000ff and
// 0x000000ff differ by 0x00400000, the hard-link flag, yet NTFS is judged with or without it. ReFS
// is judged with just that bit and 0x8 set, while 0x206 holds neither bit and gets both reasons.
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
    // Compared whole, unlike the tables that go through ExpectReason, so the volume's name and the
    // wording must match exactly.
    EXPECT_EQ(Narrow(selftest::HardLinksCannotBeJudged(c.volume)), c.hard_links) << c.name;
    EXPECT_EQ(Narrow(selftest::AccessListsCannotBeJudged(c.volume)), c.access_lists) << c.name;
  }
}

// Starts from facts under which the case runs and spoils one of them in each further row, so the
// reason given can be owed to that fact alone.
TEST(SelfTestCanJudge, TheUnelevatedLaunch) {
  ElevationFacts ready;
  ready.shell_found = true;
  ready.same_account = true;
  // Only the limited type lets the case run. The rows with types 1 and 2 must each name a
  // different policy, EnableLUA or FilterAdministratorToken, so the two cannot share one reason.
  ready.shell_elevation_type = selftest::kElevationTypeLimited;
  // With 0 Windows elevates an administrator without asking. The values 5 and 1 in the rows below
  // would leave a prompt waiting for someone to answer it, so they give a SKIP.
  ready.consent_prompt_behavior_admin = 0;
  // Changes a copy, so ready stays as it is for the other rows. The parameter is a plain function
  // pointer, so the lambdas passed in must capture nothing.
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
    ExpectReason(selftest::ElevationCannotBeJudged(c.facts), c.reason_part, c.name);
  }
}

// A refused start is excused when the cause lies with the machine or the account. 740 is the
// exception: it says that the launcher itself demands elevation, which is a result to report, so
// the reason stays empty and the case FAILs. 1450 is expected by its number alone, where the other
// codes also bring their name.
TEST(SelfTestCanJudge, AStartWithTheUsersToken) {
  const struct {
    uint32_t error;
    const char* reason_part;  // "" when the case FAILs
  } cases[] = {
      {740, ""},  // the launcher asks for elevation itself
      {1314, "error 1314 (ERROR_PRIVILEGE_NOT_HELD: this program's token lacks "
             "SeImpersonatePrivilege"},
      {1260, "error 1260 (ERROR_ACCESS_DISABLED_BY_POLICY: AppLocker"},
      {1058, "error 1058 (ERROR_SERVICE_DISABLED: the Secondary Logon service is disabled)"},
      {5, "error 5 (ERROR_ACCESS_DENIED)"},
      {1450, "with the signed-in user's token, error 1450"},
  };
  for (const auto& c : cases) {
    ExpectReason(selftest::StartCannotBeJudged(c.error), c.reason_part, std::to_string(c.error));
  }
}

// The excuse needs both facts at once: the launcher's window answered, and some other window did
// not. In the first row Explorer hangs too, but the launcher's own silence is enough to leave the
// reason empty. With no hung window there is nobody else to name, so that case FAILs as well.
TEST(SelfTestCanJudge, ABroadcastThatNeverReturned) {
  const std::wstring explorer = L"Shell_TrayWnd \"\" (process 4120)";
  const struct {
    const char* name;
    bool launcher_answered;
    // The text is carried into the reason as it stands; empty means that every window answered.
    std::wstring hung_windows;
    const char* reason;  // "" when the case FAILs
  } cases[] = {
      {"the launcher's window did not answer", false, explorer, ""},
      {"every window answered", true, L"", ""},
      {"another program's window did not answer", true, explorer,
       "the launcher's window answered, and the installer's broadcast waits for windows of "
       "other programs that do not answer: Shell_TrayWnd \"\" (process 4120)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(selftest::BroadcastCannotBeJudged(c.launcher_answered, c.hung_windows)),
              c.reason)
        << c.name;
  }
}

// The privilege comes first: the second row has both a missing privilege and the wrong owner, and
// its reason must name the privilege. An empty owner means that it could not be read back, which
// has a reason apart from that of a wrong owner.
TEST(SelfTestCanJudge, ThePlantedFilesOwner) {
  const std::wstring local_service = L"S-1-5-19";
  const struct {
    const char* name;
    uint32_t privilege_error;
    std::wstring owner;
    const char* reason_part;  // "" when the case runs
  } cases[] = {
      {"the owner took", 0, local_service, ""},
      {"no SeRestorePrivilege", selftest::kNotAllAssigned, L"S-1-5-32-544",
       "does not hold SeRestorePrivilege"},
      {"the volume kept the user (as Wine does)", 0, L"S-1-5-21-1-2-3-1001",
       "the volume kept S-1-5-21-1-2-3-1001 as the planted file's owner, not S-1-5-19"},
      {"the owner cannot be read back", 0, L"", "cannot be read back"},
  };
  for (const auto& c : cases) {
    ExpectReason(selftest::PlantedOwnerCannotBeJudged(c.privilege_error, c.owner, local_service),
                 c.reason_part, c.name);
  }
}

TEST(SelfTestCanJudge, WhatTheMachineCannotPrepare) {
  // The first number is the length asked for, the second the length that was made. At 240 the
  // directory is 8 units longer than the 232 the case needs, so the reason asks for a shorter
  // TEMP.
  EXPECT_EQ(Narrow(selftest::TempLengthCannotBeJudged(232, 232)), "");
  EXPECT_NE(Narrow(selftest::TempLengthCannotBeJudged(232, 240)).find("set TEMP to a shorter folder"),
            std::string::npos);
  // Error 0 means that the link was made, so there is nothing to excuse.
  EXPECT_EQ(Narrow(selftest::HardLinkCannotBeJudged(0)), "");
  EXPECT_EQ(Narrow(selftest::HardLinkCannotBeJudged(5)),
            "CreateHardLinkW refuses a hard link in the temporary directory, error 5");
}

// Every SKIP is Excuse's: each fact alone excuses the case with its own
// reason, or not at all when it holds nothing to excuse; Wine's reason comes
// before the machine's; with no fact set the case is judged.
TEST(SelfTestCanJudge, TheOneDecision) {
  using selftest::Excuses;
  // Each row starts from an empty Excuses, so no fact set for one row can reach another.
  const auto with = [](void (*set)(Excuses&)) {
    Excuses facts;
    set(facts);
    return facts;
  };
  const struct {
    const char* name;
    Excuses facts;
    const char* reason;  // "" when the case is judged
  } cases[] = {
      {"nothing known", Excuses{}, ""},
      {"a case Wine cannot judge",
       with([](Excuses& f) { f.wine_cannot = L"Wine stores no access lists"; }),
       "Wine stores no access lists (judged on Windows only)"},
      {"Wine first", with([](Excuses& f) {
         // The length 240 against 232 would excuse the case by itself, as a later row shows, so
         // this row proves that Wine's reason is not displaced by it.
         f.wine_cannot = L"Wine applies no path limit";
         f.temp_length = {{232, 240}};
       }),
       "Wine applies no path limit (judged on Windows only)"},
      {"no hard links", with([](Excuses& f) { f.needs_hard_links = VolumeFacts{L"FAT32", 0}; }),
       "the temporary directory's volume (FAT32) makes no hard links"},
      {"no access lists", with([](Excuses& f) { f.needs_access_lists = VolumeFacts{L"exFAT", 0}; }),
       "the temporary directory's volume (exFAT) keeps no access lists"},
      {"the volume has what the case needs", with([](Excuses& f) {
         // A need that is set is no excuse by itself: both are asked for here, and the volume's
         // flags meet both.
         f.needs_hard_links = VolumeFacts{L"NTFS", 0x004000ff};
         f.needs_access_lists = VolumeFacts{L"NTFS", 0x004000ff};
       }),
       ""},
      {"no shell for an unelevated start",
       with([](Excuses& f) { f.unelevated_start = ElevationFacts{}; }),
       "no signed-in user's shell runs on this desktop"},
      {"a temporary directory too long", with([](Excuses& f) { f.temp_length = {{232, 240}}; }),
       "too long for a temporary directory of 232 units"},
      {"the temporary directory made as asked",
       with([](Excuses& f) { f.temp_length = {{232, 232}}; }), ""},
      {"a hard link refused", with([](Excuses& f) { f.hard_link_error = 1; }),
       "CreateHardLinkW refuses a hard link in the temporary directory, error 1"},
      {"the planted owner not kept", with([](Excuses& f) {
         // In order: the privilege error, the owner read back and the owner wanted. The first is
         // 0, so the mismatch between the other two decides.
         f.planted_owner = Excuses::PlantedOwner{0, L"S-1-5-32-544", L"S-1-5-19"};
       }),
       "the volume kept S-1-5-32-544 as the planted file's owner, not S-1-5-19"},
      {"the planted owner kept", with([](Excuses& f) {
         f.planted_owner = Excuses::PlantedOwner{0, L"S-1-5-19", L"S-1-5-19"};
       }),
       ""},
      {"a start refused by policy", with([](Excuses& f) { f.start_refused = 1260u; }),
       "error 1260 (ERROR_ACCESS_DISABLED_BY_POLICY"},
      {"a start refused as the launcher asks for elevation",
       with([](Excuses& f) { f.start_refused = 740u; }), ""},
      {"a broadcast held up by others",
       with([](Excuses& f) { f.broadcast_held_by = L"Shell_TrayWnd \"\" (process 4120)"; }),
       "waits for windows of other programs that do not answer: Shell_TrayWnd"},
      {"a broadcast that no other window held up",
       with([](Excuses& f) { f.broadcast_held_by = L""; }), ""},
      {"started before the stand-in scanner held it",
       with([](Excuses& f) { f.started_before_the_scan = true; }),
       "before the stand-in scanner could hold it"},
      {"the machine's own scanner held past the bound",
       with([](Excuses& f) { f.held_past_the_bound = true; }),
       "held the staged installer for longer than the launcher's 30 s wait"},
      {"a process left alone",
       with([](Excuses& f) { f.left_alone = L" process 88 cannot be opened (error 5);"; }),
       "left alone, as they cannot be proven the self-test's own: process 88 cannot be opened "
       "(error 5)"},
  };
  // A row with an empty reason demands an empty answer, so an excuse given too freely fails here
  // just as a missing one does.
  for (const auto& c : cases) ExpectReason(selftest::Excuse(c.facts), c.reason, c.name);
}

// The reasons a missing installer may give: this machine's texts for 2 and
// 3 (here German ones, as FormatMessageW ends them) and the two that the
// log's reference names.
TEST(SelfTestCanJudge, TheReasonForAMissingInstaller) {
  // These keep the line end that the found texts lack, so the ends must come off the system's
  // texts before comparing. The found text gets no such trimming: the row ending in a lone "\r" is
  // refused.
  const std::vector<std::wstring> system_texts = {
      L"Das System kann die angegebene Datei nicht finden.\r\n",
      L"Das System kann den angegebenen Pfad nicht finden.\r\n"};
  const struct {
    // The reason as the launcher gave it. It must match a whole text: other system messages, such
    // as "Access is denied.", are refused although they are genuine reasons for a failure.
    std::wstring found;
    bool accepted;
  } cases[] = {
      {L"Das System kann die angegebene Datei nicht finden.", true},
      {L"Das System kann den angegebenen Pfad nicht finden.", true},
      {L"The system cannot find the file specified.", true},
      {L"File not found.", true},
      {L"Das System kann die angegebene Datei nicht finden.\r", false},
      {L"Success", false},
      {L"The operation completed successfully.", false},
      {L"Access is denied.", false},
      {L"The handle is invalid.", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selftest::MissingInstallerReason(c.found, system_texts), c.accepted)
        << Narrow(c.found);
  }
  // A code without text gives the launcher an empty reason, never accepted.
  EXPECT_FALSE(selftest::MissingInstallerReason(L"", {L"", L"\r\n"}));
}

// The versions either side of the current one: older in the last part
// only, newer in the third part and lower in the last, across the parts'
// limits.
TEST(SelfTestCanJudge, TheVersionsAroundTheCurrentOne) {
  const struct {
    const wchar_t* current;
    const char* older;
    const char* newer;
  } cases[] = {
      {L"1.2.7.56241", "1.2.7.56240", "1.2.8.0"},
      {L"1.2.8.0", "1.2.7.65535", "1.2.9.0"},
      {L"2.0.0.0", "1.65535.65535.65535", "2.0.1.0"},
      {L"1.2.65535.5", "1.2.65535.4", "1.3.0.0"},
      {L"0.0.0.0", "", "0.0.1.0"},
      {L"65535.65535.65535.65535", "65535.65535.65535.65534", ""},
      {L"1.2.7", "", ""},
      {L"1.2.7.65536", "", ""},
      {L"1.2.x.1", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(selftest::OlderVersion(c.current)), c.older) << Narrow(c.current);
    EXPECT_EQ(Narrow(selftest::NewerVersion(c.current)), c.newer) << Narrow(c.current);
  }
}

}  // namespace
