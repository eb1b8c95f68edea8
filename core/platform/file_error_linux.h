// The error of a failed file operation: the system's message and code, and the path it concerns.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace zephrin::core::platform {

inline Error file_error(int code, const std::filesystem::path& path) {
  Error error = os_error(code);
  error.path = path.string();
  return error;
}

}  // namespace zephrin::core::platform
