#include "validate.h"

#include <unistd.h>

#include <cerrno>

#include "config_reader.h"
#include "io_error.h"
#include "tunnel_values/unicode.h"

namespace tunnel {

using tunnel_values::Error;
using tunnel_values::Result;

Result<std::string> read_config_input(int fd) {
  std::string data(kMaxInputBytes, '\0');
  std::size_t used = 0;
  while (used < data.size()) {
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // A standard input that was never opened reads as empty.
    if (errno == EBADF) break;
    // Checked before the bytes: a read error outranks invalid UTF-8.
    return Error{io_error_text(errno)};
  }
  data.resize(used);
  if (!tunnel_values::valid_utf8(data)) return Error{"stream did not contain valid UTF-8"};
  return data;
}

Result<ValidatedConfig> validate(std::string_view text) {
  const auto read = read_tunnel_config(text);
  if (!read) return Error{"config json: " + read.error()};
  return tunnel_values::validate_config(*read);
}

}  // namespace tunnel
