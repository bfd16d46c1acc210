// What the machine at hand lets the self-test judge, from facts that the
// self-test gathers from Windows: every SKIP is decided here, by Excuse,
// and each of the other functions gives the reason for one fact (empty when
// that fact excuses nothing). Plain logic without the Windows API, so that
// the host tests run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace selftest {

// The volume of a case's temporary directory, as GetVolumeInformationW
// gives it.
struct VolumeFacts {
  std::wstring file_system;  // "NTFS", "FAT32", "exFAT", ...
  uint32_t flags = 0;        // FILE_PERSISTENT_ACLS, FILE_SUPPORTS_HARD_LINKS, ...
};

// Documented values of GetVolumeInformationW's flags.
inline constexpr uint32_t kPersistentAcls = 0x00000008;       // FILE_PERSISTENT_ACLS
inline constexpr uint32_t kSupportsHardLinks = 0x00400000;    // FILE_SUPPORTS_HARD_LINKS

// Hard links: the flag says so from Windows 7 on; NTFS has them on every
// Windows (before 7 the flag is not set).
std::wstring HardLinksCannotBeJudged(const VolumeFacts& volume);
// Access lists are kept only where the volume says so (not on FAT32 or
// exFAT).
std::wstring AccessListsCannotBeJudged(const VolumeFacts& volume);

// How the launcher can be started unelevated, as a user starts it, and
// whether the installer's elevation then needs nobody to answer a prompt.
struct ElevationFacts {
  bool shell_found = false;      // the signed-in user's shell (GetShellWindow)
  uint32_t shell_error = 0;      // when its token could not be had
  bool same_account = false;     // the shell runs as this program's account
  // TokenElevationType of the shell's token: 1 default (no split token),
  // 2 full, 3 limited (an administrator's filtered token).
  uint32_t shell_elevation_type = 0;
  // ConsentPromptBehaviorAdmin under
  // HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System;
  // Windows takes 5 (ask for consent for programs not of Windows) when absent.
  uint32_t consent_prompt_behavior_admin = 5;
};

inline constexpr uint32_t kElevationTypeLimited = 3;  // TokenElevationTypeLimited

std::wstring ElevationCannotBeJudged(const ElevationFacts& facts);

// Windows' answer when the launcher is started with the signed-in user's
// token (CreateProcessWithTokenW) and refuses: only 740
// (ERROR_ELEVATION_REQUIRED, a launcher that asks for elevation itself) is
// the launcher's doing; every other error is the machine's (policy,
// AppLocker, a disabled service), and the reason names it.
inline constexpr uint32_t kElevationRequired = 740;
std::wstring StartCannotBeJudged(uint32_t error);

// The installer's broadcast never returned. When the launcher's window
// answered (SendMessageTimeout with WM_NULL) and windows of other programs
// did not (|hung_windows|, named), those hold the broadcast up: the reason
// names them. Empty, for a FAIL, otherwise.
std::wstring BroadcastCannotBeJudged(bool launcher_answered, const std::wstring& hung_windows);

// log_planted_file's planted file: |privilege_error| is what enabling
// SeRestorePrivilege gave (1300: the token does not hold it), and
// |owner_read_back| the owner the file has afterwards (SID text, empty when
// it cannot be read), which must be |wanted_owner|.
inline constexpr uint32_t kNotAllAssigned = 1300;  // ERROR_NOT_ALL_ASSIGNED
std::wstring PlantedOwnerCannotBeJudged(uint32_t privilege_error,
                                        const std::wstring& owner_read_back,
                                        const std::wstring& wanted_owner);

// A case that needs a temporary directory of |wanted| units, of which
// this program's own temporary directory allows only |made|.
std::wstring TempLengthCannotBeJudged(size_t wanted, size_t made);

// A hard link that CreateHardLinkW refused with |error| in the temporary
// directory.
std::wstring HardLinkCannotBeJudged(uint32_t error);

// A program the launcher started that could not be followed (|left_alone|:
// " process N cannot be opened (error E);" for each) may have changed what
// was judged: the note that a verdict carries.
std::wstring LeftAloneNote(const std::wstring& left_alone);

// Every fact of the machine that can excuse a case from a verdict. Each
// place that learns one sets it, and what is not set excuses nothing.
struct Excuses {
  // Under Wine, for a case that Wine cannot judge: "Wine <this>".
  std::wstring wine_cannot;
  // The case needs the temporary directory's volume to make hard links, or
  // to keep access lists (and owners).
  std::optional<VolumeFacts> needs_hard_links;
  std::optional<VolumeFacts> needs_access_lists;
  // The case starts the launcher with the signed-in user's token.
  std::optional<ElevationFacts> unelevated_start;
  // The case needs a temporary directory of |first| units, and got |second|.
  std::optional<std::pair<size_t, size_t>> temp_length;
  // CreateHardLinkW's error for the case's link at the log's name.
  uint32_t hard_link_error = 0;
  // The planted file's privilege error, owner read back and wanted owner.
  struct PlantedOwner {
    uint32_t privilege_error = 0;
    std::wstring owner_read_back, wanted_owner;
  };
  std::optional<PlantedOwner> planted_owner;
  // Windows' error when it refused to start the launcher with the user's
  // token.
  std::optional<uint32_t> start_refused;
  // The installer's broadcast never returned, though the launcher's window
  // answered: the windows of other programs that did not.
  std::optional<std::wstring> broadcast_held_by;
  // The installer started before the stand-in scanner could hold it.
  bool started_before_the_scan = false;
  // Another program than the self-test's own held the staged installer
  // past the launcher's bound, and the start failed: the machine's own
  // virus scanner.
  bool held_past_the_bound = false;
  // Programs of the run that could not be followed (see LeftAloneNote).
  std::wstring left_alone;
};

// The reason the facts at hand excuse a case from its verdict (a SKIP), or
// an empty text.
std::wstring Excuse(const Excuses& facts);

}  // namespace selftest
