#include "selftest/machine.h"

#include <cstdio>

namespace selftest {

namespace {

// TOKEN_INFORMATION_CLASS values from Vista on, which XP's headers lack.
constexpr int kTokenElevationType = 18;
constexpr int kTokenElevation = 20;

// Suits only information classes whose answer fits one DWORD. A Windows that does not know the
// class fails the call, which gives false.
bool TokenNumber(HANDLE token, int information, DWORD* value) {
  DWORD size = 0;
  return GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(information), value,
                             sizeof(*value), &size) != FALSE;
}

// An unreadable token on either side counts as a different account.
bool SameAccount(HANDLE a, HANDLE b) {
  std::vector<BYTE> first = TokenUserOf(a);
  std::vector<BYTE> second = TokenUserOf(b);
  return !first.empty() && !second.empty() &&
         EqualSid(reinterpret_cast<TOKEN_USER*>(first.data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(second.data())->User.Sid);
}

// ConsentPromptBehaviorAdmin, or 5, Windows' own when it is not set.
DWORD ConsentPromptBehaviorAdmin() {
  DWORD value = 5;
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", 0,
                    KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS) {
    return value;
  }
  DWORD type = 0;
  DWORD read = 0;
  DWORD size = sizeof(read);
  if (RegQueryValueExW(key.get(), L"ConsentPromptBehaviorAdmin", nullptr, &type,
                       reinterpret_cast<BYTE*>(&read), &size) == ERROR_SUCCESS &&
      type == REG_DWORD) {
    value = read;
  }
  return value;
}

}  // namespace

std::vector<BYTE> TokenUserOf(HANDLE token) {
  // The SID that TOKEN_USER points to lies in this same buffer, so the pointer is good only while
  // the vector lives.
  std::vector<BYTE> buffer(1024);
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &size)) {
    // Emptiness is the failure signal; callers test for it before casting the data to TOKEN_USER.
    buffer.clear();
  }
  return buffer;
}

std::wstring ElevationOf(HANDLE process) {
  Handle token;
  DWORD elevated = 0;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.Receive()) ||
      !TokenNumber(token.get(), kTokenElevation, &elevated)) {
    return L"unknown";
  }
  return elevated ? L"1" : L"0";
}

ElevationFacts ShellToken(Handle* primary) {
  primary->Close();
  ElevationFacts facts;
  facts.consent_prompt_behavior_admin = ConsentPromptBehaviorAdmin();
  HWND shell = GetShellWindow();
  DWORD shell_id = 0;
  if (shell == nullptr || GetWindowThreadProcessId(shell, &shell_id) == 0) return facts;
  facts.shell_found = true;
  Handle process;
  process.Reset(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shell_id));
  Handle token;
  if (process.empty() ||
      !OpenProcessToken(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE, token.Receive())) {
    facts.shell_error = GetLastError();
    return facts;
  }
  process.Close();
  Handle own;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.Receive())) {
    facts.same_account = SameAccount(token.get(), own.get());
  }
  DWORD type = 0;
  if (TokenNumber(token.get(), kTokenElevationType, &type)) facts.shell_elevation_type = type;
  if (!DuplicateTokenEx(token.get(),
                        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, primary->Receive())) {
    facts.shell_error = GetLastError();
    primary->Detach();  // nothing was made
  }
  return facts;
}

VolumeFacts VolumeOf(const std::wstring& path) {
  VolumeFacts facts;
  wchar_t root[MAX_PATH + 1] = {};
  wchar_t file_system[MAX_PATH + 1] = {};
  DWORD flags = 0;
  // The root is looked up first because GetVolumeInformationW takes a volume's root, not a path
  // within it.
  if (GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) &&
      GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, file_system,
                            MAX_PATH + 1)) {
    facts.file_system = file_system;
    facts.flags = flags;
  }
  return facts;
}

std::wstring SystemText(DWORD code) {
  Local<wchar_t*> text;
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(text.Receive()), 0, nullptr);
  return units > 0 && !text.empty() ? std::wstring(text.get(), units) : L"";
}

bool ReadVersionBlock(const std::wstring& path, VersionBlock* block) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) ||
      fixed_size < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto dotted = [](DWORD high, DWORD low) {
    return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
           std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
  };
  block->file_version = dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  block->product_version = dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  // The texts of the block's first translation.
  WORD* translation = nullptr;
  UINT translation_size = 0;
  // A translation is two WORDs, language then code page, hence at least 4 bytes. 0x0409 and 0x04b0
  // make the prefix "\StringFileInfo\040904b0\".
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translation), &translation_size) &&
      translation_size >= 4) {
    wchar_t prefix[64];
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    const auto text = [&](const wchar_t* name) {
      wchar_t* value = nullptr;
      UINT units = 0;
      const std::wstring query = std::wstring(prefix) + name;
      if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &units) ||
          value == nullptr) {
        return std::wstring();
      }
      return std::wstring(value);
    };
    block->file_version_text = text(L"FileVersion");
    block->product_version_text = text(L"ProductVersion");
  }
  // The fixed versions suffice for success; a missing text stays empty, which the caller's version
  // comparison then reports as a difference.
  return true;
}


}  // namespace selftest
