// Every name and code the launcher must use, spelt out here as the
// self-test's own text, never taken from the launcher's headers: a launcher
// built with any of them wrong must fail, not agree with its judge. The log's
// texts are in expected_log.cpp, spelt out the same way. The version is
// spelt out too: the build checks it against the project's version, so that a
// wrong project version stops the build instead of passing, and the self-test
// refuses a launcher whose version block gives another.
#pragma once

#include <cstddef>

#include "launcher_version.h"

namespace selftest {

// The version the launcher is built for; its version block must say the same.
// The versions either side of it are derived from it (derived.h).
inline constexpr wchar_t kCurrentVersionText[] = L"1.2.7.56241";

constexpr bool SameText(const wchar_t* wide, const char* narrow) {
  for (; *wide != 0 || *narrow != 0; ++wide, ++narrow) {
    if (*wide != static_cast<wchar_t>(static_cast<unsigned char>(*narrow))) return false;
  }
  return true;
}
static_assert(SameText(kCurrentVersionText, LAUNCHER_VERSION_TEXT),
              "selftest/names.h spells out another version than the project's: the self-test "
              "judges the launcher of one release");

// The product key under HKEY_LOCAL_MACHINE (the 32-bit view) and its values.
inline constexpr wchar_t kProductRegistryKey[] = L"SOFTWARE\\Kestrane\\ZRT";
inline constexpr wchar_t kVendorKey[] = L"SOFTWARE\\Kestrane";
inline constexpr wchar_t kBuildVersionValue[] = L"BuildVersion";
inline constexpr wchar_t kProductCodeValue[] = L"KestraneProductCode";
inline constexpr wchar_t kSetupDirectoryValue[] = L"SetupDirectory";
// The on-device edition's product code, and another edition's.
inline constexpr wchar_t kOnDeviceProductCode[] = L"{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}";
inline constexpr wchar_t kOtherEditionCode[] = L"{0F3B2A61-5C7E-4D9A-8E21-B6C4D0F1A937}";

// The medium's files, relative to the medium and to the staging folder.
inline constexpr wchar_t kAutorunName[] = L"autorun.inf";
inline constexpr wchar_t kProductIniName[] = L"{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini";
inline constexpr wchar_t kLauncherName[] = L"SetupZRT.exe";
inline constexpr wchar_t kInstallerSource[] = L"data\\ZRTinstall.exe";
inline constexpr wchar_t kInstallerName[] = L"ZRTinstall.exe";
// The installer as the launcher starts it, below the staging folder.
inline constexpr wchar_t kStagedInstaller[] = L"Data\\ZRTinstall.exe";
// The notifier, appended to SetupDirectory.
inline constexpr wchar_t kNotifierSuffix[] = L"\\ZrtNotifier.exe";

// The staging folder's name: GetTempFileNameW's from this prefix.
inline constexpr wchar_t kStagingPrefix[] = L"KES";
// The staging folder's access list (SDDL), the launcher's account's SID
// between the two parts.
inline constexpr wchar_t kStagingAccessStart[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;";
inline constexpr wchar_t kStagingAccessEnd[] = L")";
// The log's access list (SDDL) up to the launcher's account's SID, which
// ends it with ")".
inline constexpr wchar_t kLogAccessStart[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;";

// The log in the temporary directory, and the units its whole path may
// have with its terminator.
inline constexpr wchar_t kLogFileName[] = L"KestraneNovaryDataSuiteLaunchet.log";
inline constexpr size_t kLogPathUnits = 260;

// The self-test's own files: its work folders in the temporary directory
// (this prefix, the process ID and a number), and the marker in one that
// says the product key may still be there.
inline constexpr wchar_t kWorkFolderPrefix[] = L"SetupZRT-selftest-";
inline constexpr wchar_t kKeyMarkerName[] = L"product-key-written.txt";

}  // namespace selftest
