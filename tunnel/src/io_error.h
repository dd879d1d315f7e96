#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "tunnel_values/descriptor.h"
#include "tunnel_values/result.h"

namespace tunnel {

// The text of an error the operating system reported:
// "No such file or directory (os error 2)".
inline std::string io_error_text(int err) {
  char buffer[256];
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

inline constexpr const char* kShortWriteText = "failed to write whole buffer";

// tunnel_values::write_all in the helper's words: fails with the I/O error
// text, or "failed to write whole buffer" when a write writes nothing.
[[nodiscard]] inline tunnel_values::Status write_all(int fd, std::string_view data) {
  const tunnel_values::WriteAll written = tunnel_values::write_all(fd, data);
  if (written.whole) return tunnel_values::success();
  return tunnel_values::failure(written.error == 0 ? std::string(kShortWriteText) : io_error_text(written.error));
}

}  // namespace tunnel
