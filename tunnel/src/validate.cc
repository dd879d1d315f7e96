#include "validate.h"

#include <cerrno>
#include <utility>

#include "config_reader.h"
#include "io_error.h"
#include "tunnel_values/descriptor.h"
#include "tunnel_values/unicode.h"

namespace tunnel {

using tunnel_values::Error;
using tunnel_values::ReadAll;
using tunnel_values::Result;
using tunnel_values::read_all;

Result<std::string> read_config_input(int fd) {
  ReadAll input = read_all(fd, kMaxInputBytes);
  // A standard input that was never opened reads as empty. Checked before
  // the bytes: a read error outranks invalid UTF-8.
  if (input.error != 0 && input.error != EBADF) return Error{io_error_text(input.error)};
  if (!tunnel_values::valid_utf8(input.bytes)) return Error{"stream did not contain valid UTF-8"};
  return std::move(input.bytes);
}

Result<ValidatedConfig> validate(std::string_view text) {
  const auto read = read_tunnel_config(text);
  if (!read) return Error{"config json: " + read.error()};
  return tunnel_values::validate_config(*read);
}

}  // namespace tunnel
