/*
 * Keeps the state on which the fake's calls rest: the call record, the scripted failures, the
 * handle labels and the path forms used as keys. A call such as ShellStart notes itself through
 * Record, which lets |before_call| act, and only then asks Failing or FailingOn, so a failure
 * scripted by that hook already counts for the same call.
 */
#include "platform/fake_platform.h"

#include <cwctype>

#include "platform/fake_platform_internal.h"

namespace platform {

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring ParentOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring Trimmed(std::wstring path) {
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

FakePlatform::FakePlatform() {
  AddDirectory(Trimmed(temp_path));
  AddDirectory(current_directory);
}

void FakePlatform::Record(const std::string& call) {
  if (in_before_call_) return;  // another process's call, not the launcher's
  calls.push_back(call);
  if (!before_call) return;
  // While the hook runs, its own calls return early above; without the flag they would start the
  // hook again without end.
  in_before_call_ = true;
  before_call(*this, call);
  in_before_call_ = false;
}

bool FakePlatform::Failing(const std::string& operation) {
  auto it = failures_.find(operation);
  if (it == failures_.end()) return false;
  last_error_ = it->second;
  return true;
}

void FakePlatform::FailOn(const std::string& operation, const std::wstring& path,
                          uint32_t error) {
  path_failures_[{operation, Lower(Trimmed(Resolve(path)))}] = error;
}

bool FakePlatform::FailingOn(const std::string& operation, const std::wstring& path) {
  auto it = path_failures_.find({operation, Lower(Trimmed(Resolve(path)))});
  // A failure for this path wins over one for the whole operation. Neither is used up: it repeats
  // at each call.
  if (it == path_failures_.end()) return Failing(operation);
  last_error_ = it->second;
  return true;
}

Handle FakePlatform::NewHandle(const std::string& label) {
  Handle handle = reinterpret_cast<Handle>(next_handle_);
  // The first handles are 0x100 and 0x104; a closed one is not given out again.
  next_handle_ += 4;
  handles_[handle] = label;
  return handle;
}

std::string FakePlatform::LabelOf(Handle handle) const {
  auto it = handles_.find(handle);
  return it == handles_.end() ? std::string("unknown") : it->second;
}

}  // namespace platform
