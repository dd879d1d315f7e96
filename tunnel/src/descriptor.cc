/*
 * Implements the descriptor holder's reset and the two I/O loops. write_all keeps shrinking the
 * view until every byte is written, and read_all fills a buffer sized to the bound and then trims
 * it to what arrived. Both retry on EINTR.
 */
#include "descriptor.h"

#include <unistd.h>

#include <cerrno>

#include "io_error.h"

namespace tunnel {

using tunnel_values::failure;
using tunnel_values::success;

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

tunnel_values::Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      // A write of zero bytes fails here, because the loop would otherwise spin forever without
      // progress.
      return failure(kShortWriteText);
    } else if (errno != EINTR) {
      return failure(io_error_text(errno));
    }
  }
  return success();
}

ReadAll read_all(int fd, std::size_t max_bytes) {
  ReadAll read;
  read.bytes.resize(max_bytes);
  std::size_t used = 0;
  while (used < max_bytes) {
    const ssize_t n = ::read(fd, read.bytes.data() + used, max_bytes - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      read.error = errno;
      break;
    }
  }
  read.bytes.resize(used);
  return read;
}

}  // namespace tunnel
