/*
 * Decides from two registry values whether the installer must run. Both are read first, under one
 * opening of the key, and then the product code is tested before the version, so versions are
 * compared only for the on-device edition. Each outcome is logged as it is reached.
 */
#include <cwchar>

#include "launch/launch.h"
#include "launch/registry.h"
#include "log/log.h"
#include "version/product_version.h"

bool CheckInstalledProduct(platform::Platform& system) {
  RegistryText build_version;
  RegistryText product_code;
  bool version_found = false;
  {
    // The block ends the key's life, so the registry is closed before the comparing starts.
    ProductKey key(system);
    key.Open();
    if (long status = key.Read(kBuildVersionValue, build_version); status == 0) {
      WriteLog(system, L"InitInstance: registry value = %s\n", build_version.text);
      version_found = true;
    } else {
      WriteLog(system, L"InitInstance: registry value is not found, error = %d\n",
               static_cast<int>(status));
    }
    if (long status = key.Read(kProductCodeValue, product_code); status == 0) {
      WriteLog(system, L"InitInstance: registry value KestraneProductCode = %s\n",
               product_code.text);
    } else {
      WriteLog(system,
               L"InitInstance: registry value KestraneProductCode not found, error = %d\n",
               static_cast<int>(status));
    }
  }

  // A product code that could not be read is empty text and differs too, so a machine without the
  // product takes this branch and installs, whatever its version.
  if (std::wcscmp(product_code.text, kOnDeviceProductCode) != 0) {
    WriteLog(system, L"InitInstance: installed version is ZRT R10, do upgrade\n");
    return true;
  }

  WriteLog(system, L"InitInstance: installed version is ZRT OnDevice, now check version\n");
  WriteLog(system, L"InitInstance: installed version = %s\n", build_version.text);
  WriteLog(system, L"InitInstance: current version = %s\n",
           CurrentProductVersion.ToString().c_str());

  bool upgrade;
  ProductVersion installed;
  // A nonzero result counts as an older version; |installed| is then not looked at.
  if (ConvertStringToVersion(system, build_version.text, installed) != 0) {
    WriteLog(system, L"InitInstance: installed version is older, do upgrade\n");
    upgrade = true;
  } else if (installed.IsNewerThan(CurrentProductVersion)) {
    WriteLog(system, L"InitInstance: installed version is newer, do not install\n");
    upgrade = false;
  } else if (installed.major == CurrentProductVersion.major &&
             installed.minor == CurrentProductVersion.minor &&
             installed.build == CurrentProductVersion.build &&
             installed.revision == CurrentProductVersion.revision) {
    WriteLog(system, L"InitInstance: installed product = %s\n", product_code.text);
    WriteLog(system, L"InitInstance: current product = %s\n", kOnDeviceProductCode);
    WriteLog(system, L"InitInstance: installed version is equal, do nothing\n");
    upgrade = false;
  } else {
    WriteLog(system, L"InitInstance: installed version is older, do upgrade\n");
    upgrade = true;
  }
  // A version that was not read forces the install even if the comparison above chose against it.
  return !version_found || upgrade;
}
