#include "whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kv {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes(std::in_place);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes->append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0) bytes.reset();
      break;
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace kv
