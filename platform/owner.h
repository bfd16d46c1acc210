// One owner for everything the system hands out that must be given back: a
// handle, a key, a block of memory, a library.
#pragma once

#include <cstdint>
#include <type_traits>

// Owns one |Handle| and gives it to |Closer| once: when the owner goes, when
// it takes another, or on Close(). |Closer| is a function object called as
// close(handle), never with the empty handle; one that needs state (the
// platform that handed the handle out) is kept in the owner. |kEmpty| is the
// value that holds nothing: null, or -1 for the calls that answer
// INVALID_HANDLE_VALUE.
template <typename Handle, typename Closer, intptr_t kEmpty = 0>
class Owner {
 public:
  static Handle Empty() {
    if constexpr (std::is_pointer_v<Handle>) {
      return reinterpret_cast<Handle>(kEmpty);
    } else {
      return static_cast<Handle>(kEmpty);
    }
  }

  Owner() = default;
  explicit Owner(Closer close) : close_(close) {}
  Owner(Closer close, Handle handle) : handle_(handle), close_(close) {}
  ~Owner() { Close(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  Handle get() const { return handle_; }
  bool empty() const { return handle_ == Empty(); }
  // For a call that returns the handle through a pointer.
  Handle* Receive() {
    Close();
    return &handle_;
  }
  void Reset(Handle handle) {
    Close();
    handle_ = handle;
  }
  void Close() {
    if (!empty()) close_(handle_);
    handle_ = Empty();
  }
  // Gives the handle up to the caller, who then closes it.
  Handle Detach() {
    const Handle handle = handle_;
    handle_ = Empty();
    return handle;
  }

 private:
  Handle handle_ = Empty();
  Closer close_;
};

// The Closer of an owner whose handle goes back through one function:
// Owner<HKEY, CloseWith<&RegCloseKey>>.
template <auto kFunction>
struct CloseWith {
  template <typename Handle>
  void operator()(Handle handle) const {
    kFunction(handle);
  }
};
