// Windows error codes, by the names of the Windows headers.
#pragma once

#include <cstdint>

// Windows error codes the launch phases tell apart.
inline constexpr uint32_t kFileNotFoundError = 2;     // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kPathNotFoundError = 3;     // ERROR_PATH_NOT_FOUND
inline constexpr uint32_t kInvalidHandleError = 6;    // ERROR_INVALID_HANDLE
inline constexpr uint32_t kSharingViolationError = 32;  // ERROR_SHARING_VIOLATION
inline constexpr uint32_t kLockViolationError = 33;     // ERROR_LOCK_VIOLATION
inline constexpr uint32_t kInsufficientBufferError = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr uint32_t kNameTooLongError = 206;    // ERROR_FILENAME_EXCED_RANGE
inline constexpr uint32_t kAlreadyExistsError = 183;  // ERROR_ALREADY_EXISTS
