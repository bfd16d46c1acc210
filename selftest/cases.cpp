// The self-test's cases: each row names what differs from a first
// installation, and the log's decision lines it expects.
#include "selftest/derived.h"
#include "selftest/expected_log.h"

namespace selftest {
namespace {

// The temporary directory's lengths (without the trailing backslash that
// GetTempPathW adds) at the edges. The staging folder's name, "KES" and 1 to
// 4 hex digits and ".tmp", has 8 to 11 units; the path limit is 260 units with
// the terminator. At 215 the .ini's staged path (temp, "\", name, "\", 42)
// has 267 to 270 units and the installer's (temp, "\", name, 20) 244 to 247.
// At 232 the installer's has 261 to 264, and no log opens.
constexpr size_t kIniOverLimit = 215;
constexpr size_t kInstallerOverLimit = 232;

}  // namespace

Case Row(const wchar_t* name) {
  Case row;
  row.name = name;
  row.decision = kNoKey;
  return row;
}

std::vector<Case> Cases() {
  const std::wstring older = OlderVersion(kCurrentVersion);
  const std::wstring newer = NewerVersion(kCurrentVersion);
  const Lines equal = Found(kCurrentVersion, {P + L"installed product = " + kOnDeviceProductCode,
                                              P + L"current product = " + kOnDeviceProductCode,
                                              P + L"installed version is equal, do nothing"});
  return {
      // The decision.
      Row(L"first_installation"),
      Row(L"on_device_same_version").Registry(OnDeviceKey(kCurrentVersion), equal, false),
      Row(L"on_device_older_version")
          .Registry(OnDeviceKey(older),
                    Found(older, {P + L"installed version is older, do upgrade"}), true),
      Row(L"on_device_newer_version")
          .Registry(OnDeviceKey(newer),
                    Found(newer, {P + L"installed version is newer, do not install"}), false),
      Row(L"other_edition")
          .Registry({{kBuildVersionValue, kCurrentVersion}, {kProductCodeValue, kOtherEditionCode}},
                    {P + L"registry value = " + kCurrentVersion,
                     P + L"registry value KestraneProductCode = " + kOtherEditionCode,
                     P + L"installed version is ZRT R10, do upgrade"},
                    true),
      Row(L"malformed_version")
          .Registry(OnDeviceKey(L"v.x"),
                    OnDevice(L"v.x", L"ConvertStringToVersion: major version does not exist.",
                             {P + L"installed version is older, do upgrade"}),
                    true),
      // The installer's endings.
      Row(L"installer_exit_1603").Exit(1603),
      Row(L"installer_exit_3221225477").Exit(3221225477u),
      Row(L"installer_missing").NoInstaller(),
      // As a deployment's run as SYSTEM: no one sees the shell's box, and no
      // one closes it.
      Row(L"installer_missing_where_no_one_sees").NoInstaller().UnseenStation(20),
      Row(L"installer_broadcasts").Broadcasts(),
      Row(L"installer_sends_a_command").SendsCommand(),
      Row(L"installer_sends_a_command_as_it_starts").SendsCommandAtStart(),
      Row(L"installer_held_by_a_scanner").ScannerHolds(),
      Row(L"installer_held_past_the_bound").HeldPastTheBound(),
      // Started as a user starts it: only the installer is elevated.
      Row(L"installer_elevated").UnelevatedLauncher(),
      // The notifier.
      Row(L"setup_directory_empty").Setup(SetupDirectory::kEmpty),
      Row(L"setup_directory_missing").Setup(SetupDirectory::kMissing),
      Row(L"setup_directory_with_blank").Setup(SetupDirectory::kWithBlank),
      Row(L"setup_directory_trailing_backslash").Setup(SetupDirectory::kTrailingBackslash),
      // Where Windows is stricter than Wine.
      Row(L"ini_path_over_limit").TempUnits(kIniOverLimit).OverLimit(kProductIniName),
      Row(L"installer_path_over_limit")
          .TempUnits(kInstallerOverLimit)
          .OverLimit(std::wstring(L"data\\") + kInstallerName),
      Row(L"staging_access_list").AccessList(),
      Row(L"log_hard_link").LogHardLink(),
      Row(L"log_access_list").LogAccessList(),
      Row(L"log_planted_file").LogPlantedFile(),
      Row(L"log_planted_with_a_foreign_list").LogPlantedForeignList(),
      Row(L"staging_folder_held").SwapStaging(),
      Row(L"staging_folder_held_once_staged").SwapStagingOnceStaged(),
      Row(L"read_only_medium").ReadOnlyMedium(),
      // The log.
      Row(L"non_ascii_temp").TempName(L"Женя Temp\\中文 \U00020BB7"),
      Row(L"log_at_224_units").TempUnits(kLongestLoggingTemp),
      Row(L"no_log_at_225_units").TempUnits(kLongestLoggingTemp + 1),
  };
}

}  // namespace selftest
