#include "environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "tunnel_values/unicode.h"

namespace tunnel {

void set_path() { ::setenv("PATH", std::string(kSearchPath).c_str(), 1); }

bool effective_uid_is_root(std::string_view status_text) {
  if (!tunnel_values::valid_utf8(status_text)) return false;
  while (!status_text.empty()) {
    const std::size_t end = status_text.find('\n');
    const std::string_view line = status_text.substr(0, end);
    if (line.starts_with("Uid:")) {
      const auto pieces = tunnel_values::split_white_space(line);
      return pieces.size() >= 3 && pieces[2] == "0";
    }
    if (end == std::string_view::npos) break;
    status_text.remove_prefix(end + 1);
  }
  return false;
}

bool is_root() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return effective_uid_is_root(text);
}

}  // namespace tunnel
