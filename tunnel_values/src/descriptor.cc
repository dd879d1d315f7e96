/*
 * Wraps POSIX descriptors: UniqueFd closes the one it holds when given another, write_all and
 * read_to_end loop over write and read, retrying on EINTR, and read_all gathers everything
 * read_to_end hands over into one string.
 */
#include "tunnel_values/descriptor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tunnel_values {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

WriteAll write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      // A write of zero bytes ends the loop with the default result instead of looping forever.
      return {};
    } else if (errno != EINTR) {
      return {.whole = false, .error = errno};
    }
  }
  return {.whole = true};
}

ReadEnd read_to_end(int fd, const std::function<bool(std::string_view)>& take, std::size_t max_bytes) {
  char buffer[64 * 1024];
  std::size_t left = max_bytes;
  // Once `left` reaches zero no further read looks for the end, so exactly max_bytes bytes returns
  // the same as a longer input.
  while (left > 0) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, left));
    if (n > 0) {
      left -= static_cast<std::size_t>(n);
      if (!take(std::string_view(buffer, static_cast<std::size_t>(n)))) return {};
    } else if (n == 0) {
      return {.at_end = true};
    } else if (errno != EINTR) {
      return {.at_end = false, .error = errno};
    }
  }
  return {};
}

ReadAll read_all(int fd, std::size_t max_bytes) {
  ReadAll read;
  // Only the error is kept, so hitting max_bytes looks the same as reaching the end.
  read.error = read_to_end(
                   fd,
                   [&read](std::string_view piece) {
                     read.bytes.append(piece);
                     return true;
                   },
                   max_bytes)
                   .error;
  return read;
}

}  // namespace tunnel_values
