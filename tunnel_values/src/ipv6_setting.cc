#include "tunnel_values/ipv6_setting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "tunnel_values/descriptor.h"
#include "tunnel_values/names.h"

namespace tunnel_values {
namespace {

bool path_exists(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0;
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

}  // namespace tunnel_values
