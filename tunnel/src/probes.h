#pragma once

// Read-only looks at the system that the bring-up and tear-down steps decide
// on, plus the one /proc setting the helper turns on.

#include <string_view>

#include "tunnel_values/result.h"

namespace tunnel {

using tunnel_values::Status;

// True when some directory of PATH (split at every ":"; unset or not UTF-8
// counts as empty) holds `name` as a regular file, following symbolic links.
// The execute bit is not looked at: a file that cannot be run is found here
// and fails when it is started.
bool which(std::string_view name);

// True when /sys/class/net/kavelstrom exists.
bool link_exists();

// True when /proc/net/if_inet6 exists and IPv6 is not switched off for the
// tunnel's link: by its own disable_ipv6 setting once it exists, before that
// by the default one, which a new link takes.
bool ipv6_available();

// False only when the helper is known to share process 1's network namespace:
// true when either namespace link cannot be read or their targets differ.
bool netns_differs();

// Writes "1" to /proc/sys/net/ipv4/conf/all/src_valid_mark. Never undone.
[[nodiscard]] Status enable_src_valid_mark();

// The pieces above with the path as an argument.
bool path_exists(const char* path);
bool links_differ(const char* first, const char* second);
// A setting that cannot be read does not count as switching IPv6 off.
bool ipv6_on(const char* inet6_path, const char* disable_path);
[[nodiscard]] Status write_flag(const char* path);

}  // namespace tunnel
