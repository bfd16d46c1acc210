#include "selftest/stand_in.h"

#include <windows.h>
#include <aclapi.h>

#include <cstdio>

#include "selftest/machine.h"
#include "selftest/owners.h"
#include "testkit/fixture_io.h"

namespace selftest {
namespace {

// The plan is followed by its length (8 hex digits) and this mark.
constexpr char kPlanMark[] = "ZRT-STAND-IN";
constexpr size_t kMarkBytes = sizeof(kPlanMark) - 1;
constexpr size_t kLengthDigits = 8;

// Exit codes that tell a broken stand-in from a planned exit code.
constexpr int kNoRecord = 91;
constexpr int kRegistryFailed = 92;

bool ReadPlan(fixture::Settings* plan) {
  std::string image;
  if (!fixture::ReadFileBytes(fixture::ModulePath(), &image)) return false;
  const size_t footer = kLengthDigits + kMarkBytes;
  if (image.size() < footer || image.compare(image.size() - kMarkBytes, kMarkBytes, kPlanMark) != 0) {
    return false;
  }
  const size_t length =
      std::strtoul(image.substr(image.size() - footer, kLengthDigits).c_str(), nullptr, 16);
  if (length > image.size() - footer) return false;
  fixture::ParseSettings(image.substr(image.size() - footer - length, length), plan);
  return true;
}

std::string StartRecord() {
  const std::wstring lines = L"start=" + std::to_wstring(GetCurrentProcessId()) +
                             L"\nmodule=" + fixture::ModulePath() +
                             L"\ncwd=" + fixture::CurrentDirectory() +
                             L"\ncommand_line=" + GetCommandLineW() +
                             L"\nelevated=" + ElevationOf(GetCurrentProcess()) + L"\n";
  return fixture::ToUtf8(lines);
}

// The plan's "value" entries ("name=text") under its "key", if it names one.
bool WriteValues(const fixture::Settings& plan) {
  if (!fixture::Has(plan, L"key")) return true;
  fixture::Settings values;
  for (const std::wstring& entry : fixture::All(plan, L"value")) {
    const size_t equals = entry.find(L'=');
    values.emplace_back(entry.substr(0, equals), equals == std::wstring::npos ? L"" : entry.substr(equals + 1));
  }
  return fixture::WriteRegistryTexts(fixture::Get(plan, L"key").c_str(), values);
}

// As a program that drives the launcher's menu: Help > About, sent to its
// window; the record's lines of how it went.
std::string SendAbout() {
  const HWND window = FindWindowW(L"LAUNCHET", nullptr);
  DWORD_PTR answer = 0;
  const bool answered =
      window != nullptr &&
      SendMessageTimeoutW(window, WM_COMMAND, 104, 0, SMTO_NORMAL, 10000, &answer) != 0;
  return std::string("command=sending\n") + (window == nullptr ? "command=no window\n"
                                            : answered        ? "command=answered\n"
                                                              : "command=unanswered\n");
}

// The access list (SDDL) of the folder two above this program (the staging
// folder of a staged installer), read through a handle as it starts: the
// record's line, when the plan asks for it.
std::string StagingList(const fixture::Settings& plan) {
  if (!fixture::Has(plan, L"staging_list")) return "";
  std::wstring folder = fixture::ModulePath();
  for (int up = 0; up < 2; ++up) folder = folder.substr(0, folder.find_last_of(L'\\'));
  std::wstring list = L"unreadable";
  FileHandle handle;
  handle.Reset(CreateFileW(folder.c_str(), READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  Local<PSECURITY_DESCRIPTOR> descriptor;
  if (!handle.empty() &&
      GetSecurityInfo(handle.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, descriptor.Receive()) == ERROR_SUCCESS) {
    const std::wstring text = AccessListText(descriptor.get());
    if (!text.empty()) list = text;
  }
  return fixture::ToUtf8(L"staging_list=" + list + L"\n");
}

}  // namespace

bool WriteStandIn(const std::wstring& self, const std::wstring& destination,
                  const std::string& plan) {
  std::string image;
  if (!fixture::ReadFileBytes(self, &image) || image.size() < 0x40) return false;
  const DWORD header = *reinterpret_cast<const DWORD*>(&image[0x3C]);
  // Signature (4 bytes), file header (20), then the optional header, whose
  // Subsystem field lies at offset 68 in PE32 and PE32+ alike.
  const size_t subsystem = header + 4 + 20 + 68;
  if (subsystem + 2 > image.size() || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
    return false;
  }
  image[subsystem] = IMAGE_SUBSYSTEM_WINDOWS_GUI;
  image[subsystem + 1] = 0;
  char length[kLengthDigits + 1];
  std::snprintf(length, sizeof(length), "%08lx", static_cast<unsigned long>(plan.size()));
  return fixture::WriteFileBytes(destination, image + plan + length + kPlanMark);
}

bool ActAsStandIn(int* exit_code) {
  fixture::Settings plan;
  if (!ReadPlan(&plan)) return false;
  const std::wstring record = fixture::Get(plan, L"record");
  // While the shell may still be starting it, before the launcher's wait.
  const std::string early = fixture::Has(plan, L"command_at_start") ? SendAbout() : "";
  if (!fixture::AppendFileBytes(record, StartRecord() + early + StagingList(plan))) {
    *exit_code = kNoRecord;
    return true;
  }
  // Unsigned, so that a crash code such as 3221225477 (0xC0000005) passes whole.
  *exit_code = static_cast<int>(std::wcstoul(fixture::Get(plan, L"exit", L"0").c_str(), nullptr, 10));
  if (fixture::Get(plan, L"role") == L"installer" && !WriteValues(plan)) *exit_code = kRegistryFailed;
  // As installers announce a changed environment. It returns only once every
  // top-level window's thread has answered, the launcher's hidden one too.
  if (fixture::Has(plan, L"broadcast")) {
    fixture::AppendFileBytes(record, "broadcast=sending\n");
    SendMessageW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
    fixture::AppendFileBytes(record, "broadcast=returned\n");
  }
  if (fixture::Has(plan, L"command")) fixture::AppendFileBytes(record, SendAbout());
  fixture::AppendFileBytes(record, "end=" + std::to_string(GetCurrentProcessId()) + "\n");
  return true;
}

std::vector<Start> ReadStarts(const std::wstring& record) {
  fixture::Settings lines;
  fixture::ReadSettings(record, &lines);
  const auto modules = fixture::All(lines, L"module");
  const auto directories = fixture::All(lines, L"cwd");
  const auto command_lines = fixture::All(lines, L"command_line");
  const auto elevations = fixture::All(lines, L"elevated");
  std::vector<Start> starts;
  for (size_t i = 0; i < modules.size(); ++i) {
    starts.push_back({modules[i], i < directories.size() ? directories[i] : L"",
                      i < command_lines.size() ? command_lines[i] : L"",
                      i < elevations.size() ? elevations[i] : L""});
  }
  return starts;
}


}  // namespace selftest
