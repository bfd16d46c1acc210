// Replacements for parts of the static C++ runtime that the launcher does not
// use but would otherwise carry (measured: about 110 KB of the executable).
#include <cstdlib>
#include <new>

// The default handler for an uncaught exception prints its type with the
// full C++ demangler. Nothing escapes the launcher's own catch; should
// anything, the process ends quietly.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// The wide string's error paths. The runtime's versions throw the standard
// exception classes, which bring in every exception type and the narrow
// string code with them. The launcher catches string errors only with
// catch (...), so any exception serves; bad_alloc is already present.
namespace std {
[[noreturn]] void __throw_bad_alloc() { throw std::bad_alloc(); }
[[noreturn]] void __throw_bad_array_new_length() { throw std::bad_alloc(); }
[[noreturn]] void __throw_length_error(const char*) { throw std::bad_alloc(); }
[[noreturn]] void __throw_logic_error(const char*) { throw std::bad_alloc(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { throw std::bad_alloc(); }
}  // namespace std
