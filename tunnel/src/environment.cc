#include "environment.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "descriptor.h"
#include "process.h"

namespace tunnel {
namespace {

// The Unicode White_Space characters in UTF-8: the same set that
// tunnel_values::trim removes.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\x09", "\x0a", "\x0b", "\x0c", "\x0d", "\x20",
    "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80",
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84",
    "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89",
    "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
    "\xe3\x80\x80",
};

// The length of the white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
  for (std::string_view space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// The pieces of `text` between runs of white space; none are empty.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = white_space_at(text.substr(i))) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) pieces.push_back(text.substr(start, i - start));
  return pieces;
}

}  // namespace

void set_path() { ::setenv("PATH", std::string(kSearchPath).c_str(), 1); }

bool effective_uid_is_root(std::string_view status_text) {
  if (!valid_utf8(status_text)) return false;
  while (!status_text.empty()) {
    const std::size_t end = status_text.find('\n');
    const std::string_view line = status_text.substr(0, end);
    if (line.starts_with("Uid:")) {
      const auto pieces = split_white_space(line);
      return pieces.size() >= 3 && pieces[2] == "0";
    }
    if (end == std::string_view::npos) break;
    status_text.remove_prefix(end + 1);
  }
  return false;
}

namespace {

// /proc/self/status is a few kilobytes, its "Uid:" line near the top.
constexpr std::size_t kMaxStatusBytes = 64 * 1024;

}  // namespace

bool is_root() {
  const UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  const ReadAll status = read_all(fd.get(), kMaxStatusBytes);
  if (status.error != 0) return false;
  return effective_uid_is_root(status.bytes);
}

}  // namespace tunnel
