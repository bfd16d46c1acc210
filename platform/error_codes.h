// The Windows codes the launcher tells apart and the fake platform answers
// with, one name each (the Windows headers' name beside it).
#pragma once

#include <cstdint>

inline constexpr uint32_t kFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
inline constexpr uint32_t kAccessDenied = 5;          // ERROR_ACCESS_DENIED
inline constexpr uint32_t kInvalidHandle = 6;         // ERROR_INVALID_HANDLE
inline constexpr uint32_t kSharingViolation = 32;     // ERROR_SHARING_VIOLATION
inline constexpr uint32_t kLockViolation = 33;        // ERROR_LOCK_VIOLATION
inline constexpr uint32_t kFileExists = 80;           // ERROR_FILE_EXISTS
inline constexpr uint32_t kInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kBufferOverflow = 111;      // ERROR_BUFFER_OVERFLOW
inline constexpr uint32_t kInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t kAlreadyExists = 183;       // ERROR_ALREADY_EXISTS
inline constexpr uint32_t kNameTooLong = 206;         // ERROR_FILENAME_EXCED_RANGE
inline constexpr uint32_t kMoreData = 234;            // ERROR_MORE_DATA
inline constexpr uint32_t kCancelled = 1223;          // ERROR_CANCELLED
inline constexpr uint32_t kCannotFindWindowClass = 1407;  // ERROR_CANNOT_FIND_WND_CLASS
// Not an error: the exit code GetExitCodeProcess gives while a process runs.
inline constexpr uint32_t kStillActive = 259;         // STILL_ACTIVE
