#include "selftest/prepare.h"

#include "selftest/expected_log.h"
#include "selftest/stand_in.h"
#include "tests/fixtures/fixture_io.h"

namespace selftest {
namespace {

std::string Plan(const std::vector<std::pair<std::wstring, std::wstring>>& entries) {
  std::wstring text;
  for (const auto& entry : entries) text += entry.first + L"=" + entry.second + L"\n";
  return fixture::ToUtf8(text);
}

}  // namespace

std::wstring Prepare(const Machine& machine, const Case& row, const std::wstring& root,
                     CaseFolder* folder) {
  folder->root = root;
  folder->medium = root + L"\\medium";
  folder->temp = row.temp_units ? PathOfLength(root + L"\\temp", row.temp_units)
                                : root + L"\\" + row.temp_name;
  if (row.temp_units && folder->temp.size() != row.temp_units) {
    return L"this program's temporary directory is too long for a temporary directory of " +
           std::to_wstring(row.temp_units) + L" units";
  }
  folder->installer_record = root + L"\\installer.txt";
  folder->notifier_record = root + L"\\notifier.txt";
  std::wstring notifier_folder = root + L"\\product";
  folder->product = notifier_folder;
  if (row.setup_directory == SetupDirectory::kWithBlank) {
    notifier_folder = folder->product = root + L"\\Product Files\\ZRT";
  } else if (row.setup_directory == SetupDirectory::kTrailingBackslash) {
    folder->product += L"\\";
  }
  if (!MakeFolders(folder->medium + L"\\data") || !MakeFolders(folder->temp) ||
      !MakeFolders(notifier_folder)) {
    return L"cannot make the case's folders, error " + std::to_wstring(GetLastError());
  }
  bool ok = fixture::WriteFileBytes(folder->medium + L"\\" + kAutorunName,
                                    "[autorun]\r\nopen=SetupZRT.exe\r\n") &&
            fixture::WriteFileBytes(folder->medium + L"\\" + kProductIniName,
                                    "[Setup]\r\nProduct=ZRT\r\n") &&
            CopyFileW(machine.launcher.c_str(), (folder->medium + L"\\" + kLauncherName).c_str(),
                      FALSE);
  if (row.installer_on_medium) {
    std::vector<std::pair<std::wstring, std::wstring>> plan = {
        {L"role", L"installer"},
        {L"record", folder->installer_record},
        {L"exit", std::to_wstring(row.exit_code)},
        {L"key", kProductRegistryKey},
        {L"value", std::wstring(kBuildVersionValue) + L"=" + kCurrentVersion},
        {L"value", std::wstring(kProductCodeValue) + L"=" + kOnDeviceProductCode}};
    if (row.setup_directory == SetupDirectory::kEmpty) {
      plan.push_back({L"value", std::wstring(kSetupDirectoryValue) + L"="});
    } else if (row.setup_directory != SetupDirectory::kMissing) {
      plan.push_back({L"value", std::wstring(kSetupDirectoryValue) + L"=" + folder->product});
    }
    ok = ok && WriteStandIn(machine.self, folder->medium + L"\\" + kInstallerSource, Plan(plan));
  }
  const std::string notifier_plan =
      Plan({{L"role", L"notifier"}, {L"record", folder->notifier_record}});
  ok = ok && WriteStandIn(machine.self, notifier_folder + kNotifierSuffix, notifier_plan);
  // "Product.exe" would start if the path with a blank were not taken whole.
  if (row.setup_directory == SetupDirectory::kWithBlank) {
    ok = ok && WriteStandIn(machine.self, root + L"\\Product.exe", notifier_plan);
  }
  if (row.read_only_medium) {
    for (const std::wstring& file : StagedFiles()) {
      ok = ok && SetFileAttributesW((folder->medium + L"\\" + file).c_str(),
                                    FILE_ATTRIBUTE_READONLY);
    }
  }
  if (row.log_hard_link) {
    folder->linked = root + L"\\linked.txt";
    ok = ok && fixture::WriteFileBytes(folder->linked, kLinkedBytes) &&
         CreateHardLinkW((folder->temp + L"\\" + kLogFileName).c_str(), folder->linked.c_str(),
                         nullptr);
  }
  if (!ok) return L"cannot prepare the case's files, error " + std::to_wstring(GetLastError());
  if (!SetProductKey(row.registry)) return L"cannot set the product key";
  return L"";
}

}  // namespace selftest
