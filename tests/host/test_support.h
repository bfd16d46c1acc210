// Shared fixture: a fake Windows with a setup medium, the log helpers, and
// the log lines that several phases' tests expect.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "log/log.h"
#include "platform/fake_platform.h"

using Lines = std::vector<std::string>;

inline const std::wstring kFakeLogPath = L"C:\\Temp\\KestraneNovaryDataSuiteLaunchet.log";
inline const std::string kOnDeviceCode = "{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}";

// |ascii| in UTF-16 units, for the fake's wide paths and values.
inline std::wstring Wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

// The release this launcher carries, as CMakeLists.txt sets it (the test
// TextFormIsQuoted checks that the two agree). The versions that rows
// compare with it, a newer revision or an older build, are written for it.
inline const std::string kCurrentVersion = "1.2.7.56241";
inline const std::wstring kCurrentVersionWide = Wide(kCurrentVersion);

// The medium at D:\ with every setup file.
inline void AddMedium(platform::FakePlatform& fake) {
  fake.AddFile(L"D:\\autorun.inf", "[autorun]");
  fake.AddFile(L"D:\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini", "[setup]");
  fake.AddFile(L"D:\\SetupZRT.exe", "MZ launcher");
  fake.AddFile(L"D:\\data\\ZRTinstall.exe", "MZ installer");
}

// The messages of |fake|'s log without their timestamps and line feeds.
inline Lines LogLinesOf(const platform::FakePlatform& fake) {
  Lines lines;
  const std::string text = fake.FileContent(kFakeLogPath);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.substr(0, 15), "08:15:42.007   ") << line;
    lines.push_back(line.substr(std::min<size_t>(15, line.size())));
  }
  EXPECT_EQ(start, text.size()) << "the log ends inside a line";
  return lines;
}

// What the staging phase left, as InitInstance meets it.
struct Staged {
  bool went_on = false;
  int com_depth = 0;   // when the phase returned, before its caller's apartment went
  int log_closed = 0;  // CloseLog's answer after the phase: 1 if the phase closed the log
};

// Stages |fake|'s medium as InitInstance does: with the log open (a test may
// have opened it already, before it changed the temporary directory), in an
// apartment that ends before the log is closed.
inline Staged StageWithLog(platform::FakePlatform& fake) {
  const bool opened_before = !fake.log_path.empty();
  EXPECT_EQ(OpenLog(fake), opened_before ? 1 : 0) << "the log is another fake's, or none";
  Staged staged;
  {
    ComApartment com(fake);
    staged.went_on = StageAndRunInstaller(fake, com);
    staged.com_depth = fake.com_depth;
  }
  staged.log_closed = CloseLog(fake);
  return staged;
}

class LauncherTest : public ::testing::Test {
 protected:
  ~LauncherTest() override { CloseLog(system); }

  void AddMedium() { ::AddMedium(system); }

  Lines LogLines() const { return LogLinesOf(system); }

  platform::FakePlatform system;
};

namespace platform {
// An access entry as SDDL writes it, when an expectation fails.
inline void PrintTo(const FakePlatform::AccessEntry& entry, std::ostream* out) {
  const std::wstring text = L"(A;" + entry.flags + L";" + entry.rights + L";;;" + entry.sid + L")";
  for (wchar_t c : text) *out << static_cast<char>(c);
}
}  // namespace platform

// Prints vectors of lines one per line when an expectation fails.
inline std::string Joined(const Lines& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

inline Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// --- Expected log lines --------------------------------------------------------

// The decision's lines when the product key cannot be opened (2: there is none).
inline Lines KeyNotOpened(int error) {
  return {"InitInstance: registry key is not opened, error = " + std::to_string(error),
          "InitInstance: registry value is not found, error = 6",
          "InitInstance: registry value KestraneProductCode not found, error = 6",
          "InitInstance: installed version is ZRT R10, do upgrade"};
}

// The version parser's line for a version it reads whole.
inline std::string VersionFound(const std::string& version) {
  return "ConvertStringToVersion: version \"" + version + "\" is found.";
}
inline const std::string kMajorMissing = "ConvertStringToVersion: major version does not exist.";
inline const std::string kMinorMissing = "ConvertStringToVersion: minor version does not exist.";

// The staging folder that the fake's GetTempFileNameW names first, in its
// temporary directory or in another.
inline const std::string kStagingName = "KES1A2B.tmp";
inline const std::string kStaging = "C:\\Temp\\" + kStagingName;
inline const std::wstring kStagingWide = Wide(kStaging);

// The staged files, as the log names them.
inline const std::string kStagedAutorun = kStaging + "\\autorun.inf";
inline const std::string kStagedIni = kStaging + "\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini";
inline const std::string kStagedLauncher = kStaging + "\\SetupZRT.exe";
inline const std::string kStagedInstaller = kStaging + "\\data\\ZRTinstall.exe";

// The staging phase's lines, piece by piece, for the staging folder |s|.
inline std::string TempFileNamed(const std::string& s = kStaging) {
  return "InitInstance: GetTempFileName() = \"" + s + "\".";
}
inline Lines Created(const std::string& file) {
  return {"InitInstance: create file = \"" + file + "\"."};
}
inline Lines NotCopied(const std::string& file, int error) {
  return {"InitInstance: CopyFile() has failed, error=" + std::to_string(error) + ".",
          "InitInstance: file not copied = \"" + file + "\"."};
}
// Up to the copies: the staging folder and the copies of the medium's root.
inline Lines StagingFolder() {
  return {TempFileNamed(), "InitInstance: create temp folder = \"" + kStaging + "\"."};
}
inline const Lines kDataFolder = {"InitInstance: create Data folder = \"" + kStaging +
                                  "\\data\"."};
// The fake's Windows 7 SP1.
inline const Lines kInstalling = {"InitInstance: Installing ZRTinstall.exe",
                                  "InitInstance: Windows BuildNumber=7601",
                                  "InitInstance: Windows MajorVersion=6",
                                  "InitInstance: Windows MinorVersion=1",
                                  "InitInstance: Windows PlatformId=2",
                                  "InitInstance: GetCurrentDirectory() returned folder=" + kStaging};
inline const Lines kInstallerRan = {"InitInstance: ZRTinstall.exe returned successfully",
                                    "InitInstance: ZRTinstall.exe exit code = 0"};
inline const Lines kInstallerMissing = {
    "InitInstance: ShellExecuteEx error=The system cannot find the file specified.",
    "InitInstance: ZRTinstall.exe ends unexpectedly"};

// A whole staging phase in the fake's C:\Temp: every copy succeeds but that
// of |failed| (none when empty), which fails with |error|; |ending| follows
// the lines before the installer's start.
inline Lines StagingLines(const std::string& failed = "", int error = 0,
                          const Lines& ending = kInstallerRan) {
  Lines lines = StagingFolder();
  for (const std::string& file :
       {kStagedAutorun, kStagedIni, kStagedLauncher, kStagedInstaller}) {
    if (file == kStagedInstaller) lines = Concat({lines, kDataFolder});
    lines = Concat({lines, file == failed ? NotCopied(file, error) : Created(file)});
  }
  return Concat({lines, kInstalling, ending});
}

// The notifier phase's lines up to its start, for the recorded directory
// |directory| of |length| units.
inline Lines NotifierFound(const std::string& directory, int length) {
  return {"InitInstance: registry value SetupDirectory = " + directory,
          "InitInstance: path length=" + std::to_string(length),
          "InitInstance: path: " + directory,
          "InitInstance: process name length=16",
          "InitInstance: path/process: " + directory + "\\ZrtNotifier.exe"};
}
inline const std::string kNotifierLaunched =
    "InitInstance: application ZrtNotifier.exe has been launched";
