// Records each test that skips (GTEST_SKIP), with its reason, in the file
// that LAUNCHER_SKIP_RECORD names, as the Python tests do (tools/skips.py):
// CTest counts a row whose cases skipped as passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class SkipRecord : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override {
    const char* path = std::getenv("LAUNCHER_SKIP_RECORD");
    const testing::TestResult& result = *test.result();
    if (!result.Skipped() || path == nullptr || *path == '\0') return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      if (result.GetTestPartResult(i).skipped()) reason += result.GetTestPartResult(i).message();
    }
    for (char& c : reason) {
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    std::FILE* out = std::fopen(path, "a");
    if (out == nullptr) return;
    std::fprintf(out, "%s.%s\t%s\n", test.test_suite_name(), test.name(),
                 reason.empty() ? "no reason given" : reason.c_str());
    std::fclose(out);
  }
};

// Before main: gtest_main's main() runs the tests at once.
const bool kRecording = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new SkipRecord);
  return true;
}();

}  // namespace
