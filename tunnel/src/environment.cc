/*
 * Sets PATH to the helper's fixed search path, replacing any inherited one, and decides whether
 * the process runs as root. is_root reads /proc/self/status up to a bound and hands the text to
 * effective_uid_is_root, which judges only the first "Uid:" line.
 */
#include "environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tunnel_values/descriptor.h"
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
      // The fields after the label are the real, effective, saved and filesystem IDs, so pieces[2]
      // is the effective one. For example, "Uid:\t1000\t0\t0\t0" means root.
      return pieces.size() >= 3 && pieces[2] == "0";
    }
    if (end == std::string_view::npos) break;
    status_text.remove_prefix(end + 1);
  }
  return false;
}

namespace {

using tunnel_values::ReadAll;
using tunnel_values::UniqueFd;
using tunnel_values::read_all;

// /proc/self/status is a few kilobytes, its "Uid:" line near the top.
constexpr std::size_t kMaxStatusBytes = 64 * 1024;

}  // namespace

bool is_root() {
  const UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  // Failing to open or read the file counts as not root.
  if (!fd.valid()) return false;
  const ReadAll status = read_all(fd.get(), kMaxStatusBytes);
  if (status.error != 0) return false;
  return effective_uid_is_root(status.bytes);
}

}  // namespace tunnel
