// The owners of what Windows hands the self-test, all of the one template
// that the launcher uses (platform/owner.h), and the texts of security
// objects that it reads through them.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <string>

#include "platform/owner.h"

namespace selftest {

inline void CloseKernelHandle(HANDLE handle) { CloseHandle(handle); }
inline void CloseSearch(HANDLE search) { FindClose(search); }
inline void CloseKey(HKEY key) { RegCloseKey(key); }
inline void FreeLocal(void* memory) { LocalFree(memory); }

// A process, thread, token or other handle whose failure is null.
using Handle = Owner<HANDLE, CloseWith<&CloseKernelHandle>>;
// A file, folder or snapshot handle, whose failure is INVALID_HANDLE_VALUE.
using FileHandle = Owner<HANDLE, CloseWith<&CloseKernelHandle>, -1>;
// A search of FindFirstFileW.
using Search = Owner<HANDLE, CloseWith<&CloseSearch>, -1>;
using RegistryKey = Owner<HKEY, CloseWith<&CloseKey>>;
// Memory that a call gives with LocalAlloc: a descriptor, a SID, a text.
template <typename Pointer>
using Local = Owner<Pointer, CloseWith<&FreeLocal>>;

// |sid| as text ("S-1-5-..."); empty when it is none.
inline std::wstring SidText(PSID sid) {
  Local<wchar_t*> text;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, text.Receive())) return L"";
  return text.get();
}

// The access list of |descriptor| in SDDL as Windows writes it (aliases for
// well-known accounts); empty when it has none.
inline std::wstring AccessListText(PSECURITY_DESCRIPTOR descriptor) {
  Local<wchar_t*> text;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, text.Receive(), nullptr)) {
    return L"";
  }
  return text.get();
}

}  // namespace selftest
