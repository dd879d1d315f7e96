#pragma once

#include <cstring>
#include <string>

namespace tunnel {

// The text of an error the operating system reported:
// "No such file or directory (os error 2)".
inline std::string io_error_text(int err) {
  char buffer[256];
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

inline constexpr const char* kShortWriteText = "failed to write whole buffer";

}  // namespace tunnel
