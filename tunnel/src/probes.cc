#include "probes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "io_error.h"
#include "process.h"
#include "tunnel_names.h"
#include "tunnel_values/unicode.h"

namespace tunnel {
namespace {

using tunnel_values::failure;
using tunnel_values::ReadAll;
using tunnel_values::UniqueFd;
using tunnel_values::read_all;

// Joins like a path library does: an empty directory leaves the bare name
// (looked up relative to the working directory), and a directory that already
// ends in "/" gets no second one.
std::string joined_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool is_regular_file(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> link_target(const char* path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path, target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The components of a path, so that "a//b" and "a/b/" compare equal: the
// root, then every piece but empty ones and inner ".".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  else if (path == "." || path.starts_with("./")) parts.push_back(".");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") parts.push_back(piece);
    start = end + 1;
  }
  return parts;
}

// True when the file holds a number other than 0, as a /proc/sys switch
// that is set does (the kernel keeps whatever number was written to it).
bool flag_set(const char* path) {
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  // A switch holds one small number and a line feed.
  constexpr std::size_t kMaxFlagBytes = 24;
  const ReadAll flag = read_all(fd.get(), kMaxFlagBytes);
  if (flag.error != 0 || flag.bytes.empty()) return false;
  std::string_view text(flag.bytes);
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.starts_with('-')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return text.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

bool which(std::string_view name) {
  const char* value = std::getenv("PATH");
  std::string_view path = value == nullptr ? std::string_view() : std::string_view(value);
  if (!tunnel_values::valid_utf8(path)) path = {};

  for (const std::string_view directory : tunnel_values::split_path_list(path)) {
    if (is_regular_file(joined_path(directory, name))) return true;
  }
  return false;
}

bool path_exists(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0;
}

bool link_exists() { return path_exists((std::string(kSysClassNetPath) + "/" + kInterface).c_str()); }

// /proc/net/if_inet6 stays when IPv6 is switched off for every link. The
// setting "all" is left out: it only passes what is written to it on to the
// links of the moment, and a link switched on later keeps IPv6 whatever it
// says.
bool ipv6_on(const char* inet6_path, const char* conf_dir) {
  if (!path_exists(inet6_path)) return false;
  const std::string dir_path(conf_dir);
  if (!flag_set((dir_path + "/default/disable_ipv6").c_str())) return true;
  DIR* dir = ::opendir(conf_dir);
  if (dir == nullptr) return true;
  bool on = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      on = errno != 0;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || name == "all" || name == "default" || name == "lo" || name == kInterface) {
      continue;
    }
    if (!flag_set((dir_path + "/" + entry->d_name + "/disable_ipv6").c_str())) {
      on = true;
      break;
    }
  }
  ::closedir(dir);
  return on;
}

bool ipv6_available() { return ipv6_on(kIpv6Path, kIpv6ConfPath); }

bool links_differ(const char* first, const char* second) {
  const std::optional<std::string> a = link_target(first);
  const std::optional<std::string> b = link_target(second);
  if (!a || !b) return true;
  return components(*a) != components(*b);
}

bool netns_differs() { return links_differ(kOwnNetnsPath, kInitNetnsPath); }

Status write_flag(const char* path, char value) {
  const UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return failure(io_error_text(errno));
  return write_all(fd.get(), std::string_view(&value, 1));
}

Status enable_src_valid_mark() { return write_flag(kSrcValidMarkPath, '1'); }

Status enable_link_ipv6() {
  return write_flag((std::string(kIpv6ConfPath) + "/" + kInterface + "/disable_ipv6").c_str(), '0');
}

}  // namespace tunnel
