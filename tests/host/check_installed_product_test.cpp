#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "launch/launch.h"
#include "tests/host/test_support.h"

namespace {

const std::string kCurrent = "InitInstance: current version = \"" + kCurrentVersion + "\"";
const std::string kOnDevice = "InitInstance: installed version is ZRT OnDevice, now check version";
const std::string kR10 = "InitInstance: installed version is ZRT R10, do upgrade";
const std::string kOlder = "InitInstance: installed version is older, do upgrade";
const std::string kNewer = "InitInstance: installed version is newer, do not install";
const Lines kEqual = {"InitInstance: installed product = " + kOnDeviceCode,
                      "InitInstance: current product = " + kOnDeviceCode,
                      "InitInstance: installed version is equal, do nothing"};
const std::string kCodeLine = "InitInstance: registry value KestraneProductCode = " + kOnDeviceCode;
// Wide form of kOnDeviceCode: rows store this one and expect the other in the log, so the two must
// stay the same text.
constexpr wchar_t kCode[] = L"{6D2E9B41-A7C3-4F58-B0E6-1C94D3A72F85}";

// A registry state: the product key's values (none: absent), and what the
// decision answers and logs.
struct RegistryCase {
  const char* name;
  bool key_exists;
  // None leaves the value unset, which reads as error 2; an empty text would be a value that is
  // found.
  std::optional<std::wstring> build_version;
  std::optional<std::wstring> product_code;
  bool installs;
  Lines lines;
};

// The on-device edition's key with BuildVersion |version| (as ASCII text):
// its lines up to the parser's |parsed| line, then the |verdict|.
RegistryCase OnDevice(const char* name, const std::string& version, const std::string& parsed,
                      bool installs, const Lines& verdict) {
  return {name, true, std::wstring(version.begin(), version.end()), kCode, installs,
          Concat({{"InitInstance: registry value = " + version, kCodeLine, kOnDevice,
                   "InitInstance: installed version = " + version, kCurrent, parsed},
                  verdict})};
}

class CheckInstalledProductTest : public LauncherTest {};

TEST_F(CheckInstalledProductTest, DecisionTable) {
  const RegistryCase cases[] = {
      {"no key at all", false, std::nullopt, std::nullopt, true, KeyNotOpened(2)},
      {"key without values", true, std::nullopt, std::nullopt, true,
       {"InitInstance: registry value is not found, error = 2",
        "InitInstance: registry value KestraneProductCode not found, error = 2", kR10}},
      {"R10 edition", true, kCurrentVersionWide, L"{0B1D5C38-R10}", true,
       {"InitInstance: registry value = " + kCurrentVersion,
        "InitInstance: registry value KestraneProductCode = {0B1D5C38-R10}", kR10}},
      {"on-device code in lower case", true, kCurrentVersionWide,
       L"{6d2e9b41-a7c3-4f58-b0e6-1c94d3a72f85}", true,
       {"InitInstance: registry value = " + kCurrentVersion,
        "InitInstance: registry value KestraneProductCode = {6d2e9b41-a7c3-4f58-b0e6-1c94d3a72f85}",
        kR10}},
      // Equal only as a whole: the on-device code is a prefix of this one.
      {"on-device code with a suffix", true, kCurrentVersionWide, std::wstring(kCode) + L"-R10",
       true,
       {"InitInstance: registry value = " + kCurrentVersion,
        "InitInstance: registry value KestraneProductCode = " + kOnDeviceCode + "-R10", kR10}},
      {"version without product code", true, L"9.9.9.9", std::nullopt, true,
       {"InitInstance: registry value = 9.9.9.9",
        "InitInstance: registry value KestraneProductCode not found, error = 2", kR10}},
      {"on-device, version missing", true, std::nullopt, kCode, true,
       {"InitInstance: registry value is not found, error = 2", kCodeLine, kOnDevice,
        "InitInstance: installed version = ", kCurrent, kMajorMissing, kOlder}},
      OnDevice("on-device, version not parsable", "abc", kMajorMissing, true, {kOlder}),
      OnDevice("on-device, no minor", "1", kMinorMissing, true, {kOlder}),
      OnDevice("on-device, newer revision", "1.2.7.56242", VersionFound("1.2.7.56242"), false,
               {kNewer}),
      OnDevice("on-device, newer minor", "1.3.0.0", VersionFound("1.3.0.0"), false, {kNewer}),
      OnDevice("on-device, equal", kCurrentVersion, VersionFound(kCurrentVersion), false, kEqual),
      OnDevice("on-device, equal in quotes", "\"" + kCurrentVersion + "\"",
               VersionFound(kCurrentVersion), false, kEqual),
      OnDevice("on-device, older (1.2.7 is 1.2.7.0)", "1.2.7", VersionFound("1.2.7.0"), true,
               {kOlder}),
      OnDevice("on-device, older major", "0.9.9.99999", VersionFound("0.9.9.99999"), true,
               {kOlder}),
  };
  for (const RegistryCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    fake.product_key_exists = c.key_exists;
    if (c.build_version) fake.SetValue(L"BuildVersion", *c.build_version);
    if (c.product_code) fake.SetValue(L"KestraneProductCode", *c.product_code);
    ASSERT_EQ(OpenLog(fake), 0);
    EXPECT_EQ(CheckInstalledProduct(fake), c.installs);
    CloseLog(fake);
    EXPECT_EQ(Joined(LogLinesOf(fake)), Joined(c.lines));

    // The key is closed after its reads, before anything else happens.
    const std::vector<std::string> expected_calls =
        c.key_exists ? std::vector<std::string>{"RegistryOpen", "RegistryQuery",
                                                "RegistryQuery", "RegistryClose"}
                     : std::vector<std::string>{"RegistryOpen", "RegistryQuery",
                                                "RegistryQuery"};
    std::vector<std::string> registry_calls;
    for (const auto& call : fake.calls) {
      if (call.rfind("Registry", 0) == 0) registry_calls.push_back(call);
    }
    EXPECT_EQ(registry_calls, expected_calls);
  }
}

TEST_F(CheckInstalledProductTest, KeyThatCannotBeOpenedIsLoggedWithItsStatus) {
  system.product_key_exists = true;
  system.SetValue(L"BuildVersion", kCurrentVersionWide);
  system.Fail("RegistryOpen", 5);
  ASSERT_EQ(OpenLog(system), 0);
  EXPECT_TRUE(CheckInstalledProduct(system));
  EXPECT_EQ(Joined(LogLines()), Joined(KeyNotOpened(5)));
}

// A product code too long to read (234) that begins with the on-device code
// and its terminator: whatever the failed read left in the buffer, the value
// reads as not found and the installer runs.
TEST_F(CheckInstalledProductTest, OverlongProductCodeIsNotTheOnDeviceCode) {
  system.SetValue(L"BuildVersion", kCurrentVersionWide);
  system.SetValue(L"KestraneProductCode",
                  std::wstring(kCode) + std::wstring(1, L'\0') + std::wstring(3000, L'x'));
  ASSERT_EQ(OpenLog(system), 0);
  EXPECT_TRUE(CheckInstalledProduct(system));
  EXPECT_EQ(Joined(LogLines()),
            Joined({"InitInstance: registry value = " + kCurrentVersion,
                    "InitInstance: registry value KestraneProductCode not found, error = 234",
                    kR10}));
}

}  // namespace

namespace {

// Values of any type and length: read as text of at most 4096 bytes, never
// past what the registry returned.
TEST(ProductKeyValues, ShapesOfBuildVersion) {
  auto bytes_of = [](const std::wstring& text, size_t extra_bytes = 0) {
    std::vector<uint8_t> bytes(text.size() * sizeof(wchar_t) + extra_bytes, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
  };
  // 2048 units where wchar_t has 2 bytes, 1024 where it has 4, so the text fills the limit exactly
  // on either host.
  const size_t full_units = 4096 / sizeof(wchar_t);
  std::vector<uint8_t> odd = bytes_of(L"12");
  // The unit's other bytes read as zero, so on a little-endian host 0x41 becomes the letter A and
  // the row expects 12A.
  odd.push_back(0x41);  // one byte of a further unit
  // The explicit length 6 keeps the embedded terminators; the extra unit ends the list. The logged
  // text stops at the first terminator, hence ab.
  std::vector<uint8_t> multi = bytes_of(std::wstring(L"ab\0cd\0", 6), sizeof(wchar_t));
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string line;
  } cases[] = {
      {"number (REG_DWORD 49)", {0x31, 0, 0, 0}, "InitInstance: registry value = 1"},
      {"text without terminator (REG_BINARY)", bytes_of(L"1.2.7"),
       "InitInstance: registry value = 1.2.7"},
      {"odd byte count", odd, "InitInstance: registry value = 12A"},
      {"list (REG_MULTI_SZ)", multi, "InitInstance: registry value = ab"},
      {"empty", {}, "InitInstance: registry value = "},
      {"4096 bytes without terminator", bytes_of(std::wstring(full_units, L'7')),
       "InitInstance: registry value = " + std::string(full_units, '7')},
      // Two bytes more than are read: not cut, but too long.
      {"4098 bytes", std::vector<uint8_t>(4098, 0x31),
       "InitInstance: registry value is not found, error = 234"},
      {"5000 bytes", std::vector<uint8_t>(5000, 0x31),
       "InitInstance: registry value is not found, error = 234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakePlatform fake;
    fake.SetValueBytes(L"BuildVersion", c.bytes);
    ASSERT_EQ(OpenLog(fake), 0);
    // No row sets a product code, so the answer is to install whatever BuildVersion holds.
    EXPECT_TRUE(CheckInstalledProduct(fake));
    CloseLog(fake);
    const Lines lines = LogLinesOf(fake);
    ASSERT_FALSE(lines.empty());
    // BuildVersion is read first, so its line leads the log; the lines after it are not compared.
    EXPECT_EQ(lines.front(), c.line);
  }
}

}  // namespace
