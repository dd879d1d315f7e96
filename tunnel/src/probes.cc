/*
 * Answers yes/no questions about the running system with stat, readlink and PATH lookups, and
 * writes single-byte flags to /proc files. The path-taking pieces (path_exists, links_differ,
 * write_flag) do the work, and the named probes only fill in the helper's fixed paths and
 * interface name.
 */
#include "probes.h"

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
#include "tunnel_values/ipv6_setting.h"
#include "tunnel_values/unicode.h"

namespace tunnel {
namespace {

using tunnel_values::failure;
using tunnel_values::UniqueFd;

// Joins like a path library does: an empty directory leaves the bare name
// (looked up relative to the working directory), and a directory that already
// ends in "/" gets no second one.
std::string joined_path(std::string_view directory, std::string_view name) {
  // Example: ("/usr/bin", "wg") and ("/usr/bin/", "wg") both give "/usr/bin/wg", and ("", "wg")
  // gives "wg".
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool is_regular_file(const std::string& path) {
  struct stat status;
  // stat follows symbolic links, so a link to a regular file counts and a dangling link does not.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> link_target(const char* path) {
  std::string target(256, '\0');
  for (;;) {
    // readlink adds no terminator and cuts a long target silently, so a result that fills the
    // buffer may be cut. The buffer then doubles and the read repeats: a 300-byte target reads 256
    // bytes, then 300 of 512.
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
  // The loop runs one step past the last "/" so that the final piece is taken. For example,
  // "/a//b/" gives "/", "a", "b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") parts.push_back(piece);
    start = end + 1;
  }
  return parts;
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

bool ipv6_available() { return tunnel_values::ipv6_on(kIpv6Path, kIpv6ConfPath); }

bool links_differ(const char* first, const char* second) {
  const std::optional<std::string> a = link_target(first);
  const std::optional<std::string> b = link_target(second);
  // An unreadable link counts as a difference, so callers treat an unknown namespace as a foreign
  // one.
  if (!a || !b) return true;
  return components(*a) != components(*b);
}

bool netns_differs() { return links_differ(kOwnNetnsPath, kInitNetnsPath); }

Status write_flag(const char* path, char value) {
  // O_TRUNC replaces the old contents with exactly one byte and no newline. A failed open reports
  // errno as text.
  const UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return failure(io_error_text(errno));
  return write_all(fd.get(), std::string_view(&value, 1));
}

Status enable_src_valid_mark() { return write_flag(kSrcValidMarkPath, '1'); }

Status enable_link_ipv6() {
  return write_flag((std::string(kIpv6ConfPath) + "/" + kInterface + "/disable_ipv6").c_str(), '0');
}

}  // namespace tunnel
