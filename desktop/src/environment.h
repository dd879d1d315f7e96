#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kv {

// An environment variable's value as raw bytes, also when empty or not
// valid text; absent when the variable is not set.
[[nodiscard]] inline std::optional<std::string> getenv_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kv
