// Names and numbers fixed by the product; the launcher has no configuration.
#pragma once

#include <cstdint>

// Subkey of HKEY_LOCAL_MACHINE where the installer records the product.
inline constexpr wchar_t kProductRegistryKey[] = L"SOFTWARE\\Kestrane\\ZRT";
// Installed version text.
inline constexpr wchar_t kBuildVersionValue[] = L"BuildVersion";
// Installed edition's product code.
inline constexpr wchar_t kProductCodeValue[] = L"KestraneProductCode";
// Directory the installer put the product in.
inline constexpr wchar_t kSetupDirectoryValue[] = L"SetupDirectory";
// Product code of the on-device edition, compared case-sensitively.
inline constexpr wchar_t kOnDeviceProductCode[] =
    L"{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}";

// Largest registry value read, in bytes.
inline constexpr unsigned kMaxValueBytes = 4096;
// Every path buffer of the launch phases, in UTF-16 units.
inline constexpr unsigned kPathUnits = 4096;

// Prefix for GetTempFileNameW; the system uses its first three characters.
inline constexpr wchar_t kTempFilePrefix[] = L"KESTRANE";
// The product .ini on the medium.
inline constexpr wchar_t kProductIniName[] =
    L"{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini";
// The medium's files copied to the top of the staging folder, in this order;
// SetupZRT.exe is the launcher's own file, by this fixed name.
inline constexpr const wchar_t* kMediumTopFiles[] = {L"autorun.inf", kProductIniName,
                                                     L"SetupZRT.exe"};
// Installer, relative to the medium and to the staging folder, and its name.
inline constexpr wchar_t kInstallerSource[] = L"data\\ZRTinstall.exe";
inline constexpr wchar_t kInstallerName[] = L"ZRTinstall.exe";
// The staged installer as the shell is given it, relative to the staging
// folder: the copy in data\ (Windows file names ignore case).
inline constexpr wchar_t kStartedInstaller[] = L"Data\\ZRTinstall.exe";
// Notifier, appended to SetupDirectory.
inline constexpr wchar_t kNotifierSuffix[] = L"\\ZrtNotifier.exe";

// How long, at most, the launcher waits for another program (a virus
// scanner) to let go of the staged installer before it starts it, and how
// often it looks meanwhile; in milliseconds.
inline constexpr uint32_t kHeldInstallerWaitMs = 30000;
inline constexpr uint32_t kHeldInstallerPollMs = 200;
