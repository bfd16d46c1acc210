// Shared fixture: a fake Windows with a setup medium and the log helpers.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "log/log.h"
#include "platform/fake_platform.h"

inline const std::wstring kFakeLogPath = L"C:\\Temp\\KestraneNovaryDataSuiteLaunchet.log";
inline const std::string kOnDeviceCode = "{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}";

// The medium at D:\ with every setup file.
inline void AddMedium(platform::FakePlatform& fake) {
  fake.AddFile(L"D:\\autorun.inf", "[autorun]");
  fake.AddFile(L"D:\\{C83A5F17-2E4D-4B96-A1F0-7D5E29B6C304}.ini", "[setup]");
  fake.AddFile(L"D:\\SetupZRT.exe", "MZ launcher");
  fake.AddFile(L"D:\\data\\ZRTinstall.exe", "MZ installer");
}

class LauncherTest : public ::testing::Test {
 protected:
  ~LauncherTest() override { CloseLog(system); }

  void AddMedium() { ::AddMedium(system); }

  // The log's messages without their timestamps and line feeds.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    const std::string text = system.FileContent(kFakeLogPath);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      EXPECT_EQ(line.substr(0, 15), "08:15:42.007   ") << line;
      lines.push_back(line.substr(15));
    }
    EXPECT_EQ(start, text.size()) << "the log ends inside a line";
    return lines;
  }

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
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}
