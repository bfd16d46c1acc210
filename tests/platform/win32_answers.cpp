// Holds Win32Platform to the table that the host tests hold the fake to
// (platform_answers.h), each row in a fresh folder of its own.
//
// platform_answers.exe ROOT RESULT-FILE
// A row's drives C:\, D:\ and E:\ become ROOT\<row>\C, ...\D and ...\E.
// RESULT-FILE receives one line per row: "pass NAME", "FAIL NAME: what
// differs", or "documented-only NAME: why" for a row not run; then "done".
// Exit codes: 0 every row that ran answered as the table says; 1 one did
// not; 2 bad arguments or no result file.
#include <windows.h>

#include <map>
#include <string>

#include "platform/win32_platform.h"
#include "testkit/fixture_io.h"
#include "tests/platform/platform_answers.h"

namespace {

// The launcher's platform without its window, which the rows do not use.
class WindowlessPlatform : public platform::Win32Platform {
 public:
  void RegisterMainWindowClass(platform::Handle, const wchar_t*) override {}
  int RunMessageLoop(platform::Handle) override { return 0; }
};

// The table's set-up on the real system; it notes the first step that fails.
class RealStage : public answers::Stage {
 public:
  ~RealStage() override {
    for (const auto& hold : holds_) CloseHandle(hold.second);
  }

  void AddFile(const std::wstring& path) override {
    AddDirectory(path.substr(0, path.rfind(L'\\')));
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Check(file != INVALID_HANDLE_VALUE, "create file", path)) CloseHandle(file);
  }
  void AddDirectory(const std::wstring& path) override {
    const size_t end = path.rfind(L'\\');
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    if (end != std::wstring::npos) AddDirectory(path.substr(0, end));
    Check(CreateDirectoryW(path.c_str(), nullptr) != FALSE, "create folder", path);
  }
  void SetReadOnly(const std::wstring& path) override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    Check(attributes != INVALID_FILE_ATTRIBUTES &&
              SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_READONLY),
          "set read-only", path);
  }
  // Held for writing, sharing nothing: one of the holds the table's stands
  // for. (Wine's CopyFileW reads a source that another process writes while
  // sharing reading, which Windows refuses: a hold that shares reading would
  // not show the copy's answer.)
  void HoldOpen(const std::wstring& path) override {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Check(file != INVALID_HANDLE_VALUE, "hold", path)) holds_[path] = file;
  }
  void ReleaseHold(const std::wstring& path) override {
    CloseHandle(holds_[path]);
    holds_.erase(path);
  }
  void AddHardLink(const std::wstring& name, const std::wstring& existing) override {
    Check(CreateHardLinkW(name.c_str(), existing.c_str(), nullptr) != FALSE, "hard link", name);
  }
  void AddSymbolicLink(const std::wstring& name, const std::wstring& target) override {
    // Vista and later; looked up, as the fixtures are built for XP as well.
    using Create = BOOLEAN(WINAPI*)(const wchar_t*, const wchar_t*, DWORD);
    const auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
    Check(create != nullptr && create(name.c_str(), target.c_str(), 0), "symbolic link", name);
  }
  void NoPathLimit() override {}

  const std::string& failure() const { return failure_; }

 private:
  bool Check(bool done, const char* step, const std::wstring& path) {
    if (!done && failure_.empty()) {
      failure_ = std::string(step) + " " + fixture::ToUtf8(path) + " failed, error " +
                 std::to_string(GetLastError());
    }
    return done;
  }

  std::map<std::wstring, HANDLE> holds_;
  std::string failure_;
};

std::string Expected(const answers::Row& row) {
  if (row.error == 0) return "success";
  if (row.on_windows == answers::OnWindows::kAnyFailure) return "a failure";
  return "error " + std::to_string(row.error);
}

// The row's verdict line, and whether it passed.
bool Judge(const answers::Row& row, const std::wstring& root, std::string* line) {
  WindowlessPlatform system;
  RealStage stage;
  const auto place = [&root](const std::wstring& path) {
    if (path.size() < 3 || path.compare(1, 2, L":\\") != 0) return path;
    return root + L"\\" + path.substr(0, 1) + path.substr(2);
  };
  wchar_t directory[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, directory);
  const answers::Answer answer = answers::Ask(system, stage, row, place);
  SetCurrentDirectoryW(directory);

  if (!stage.failure().empty()) {
    *line = "FAIL " + std::string(row.name) + ": set-up: " + stage.failure();
    return false;
  }
  bool passed = answer.succeeded == (row.error == 0);
  if (!answer.succeeded && row.on_windows == answers::OnWindows::kSameCode) {
    passed = passed && answer.error == row.error;
  }
  const std::string got = answer.succeeded ? "success" : "error " + std::to_string(answer.error);
  *line = passed ? "pass " + std::string(row.name)
                 : "FAIL " + std::string(row.name) + ": expected " + Expected(row) + ", got " + got;
  return passed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring root = argv[1];
  std::string report;
  bool all_passed = true;
  int number = 0;
  for (const answers::Row& row : answers::Rows()) {
    ++number;
    if (row.on_windows == answers::OnWindows::kDocumentedOnly) {
      report += "documented-only " + std::string(row.name) + ": " + row.why + "\n";
      continue;
    }
    std::string line;
    all_passed = Judge(row, root + L"\\row" + std::to_wstring(number), &line) && all_passed;
    report += line + "\n";
  }
  report += "done\n";
  if (!fixture::WriteFileBytes(argv[2], report)) return 2;
  return all_passed ? 0 : 1;
}
