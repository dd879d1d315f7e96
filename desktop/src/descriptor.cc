/*
 * Closes held descriptors and loops raw read and write calls, retrying only on EINTR; read_all
 * layers a size cap over read_to_end.
 */
#include "descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace kv {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A write of zero bytes on a non-empty buffer counts as failure rather than spinning
      // forever.
      return false;
    }
  }
  return true;
}

bool read_to_end(int fd, const std::function<bool(std::string_view)>& take) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (!take(std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

std::optional<std::string> read_all(int fd, std::size_t max_bytes) {
  std::string bytes;
  const bool whole = read_to_end(fd, [&](std::string_view piece) {
    bytes.append(piece);
    // The cap is checked after appending, so with max_bytes 10 a first 12-byte piece still stops
    // the read and yields absent.
    return bytes.size() <= max_bytes;
  });
  if (!whole) return std::nullopt;
  return bytes;
}

}  // namespace kv
