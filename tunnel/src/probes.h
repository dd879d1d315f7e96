#pragma once

// Read-only looks at the system that the bring-up and tear-down steps decide
// on, plus the one /proc setting the helper turns on.

#include <string_view>

#include "tunnel_values/ipv6_setting.h"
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

// True when /proc/net/if_inet6 exists and IPv6 is not known to be switched
// off for the links that traffic could leave by instead of the tunnel: every
// link but loopback and the tunnel's own, and the default setting that links
// made later take. The tunnel's own link is left out: the bring-up switches
// IPv6 on for it whenever this is true.
bool ipv6_available();

// False only when the helper is known to share process 1's network namespace:
// true when either namespace link cannot be read or their targets differ.
bool netns_differs();

// Writes "1" to /proc/sys/net/ipv4/conf/all/src_valid_mark. Never undone.
[[nodiscard]] Status enable_src_valid_mark();

// Writes "0" to the tunnel link's disable_ipv6, which a new link takes from
// the default setting. The setting goes with the link.
[[nodiscard]] Status enable_link_ipv6();

// The pieces above with the path as an argument.
bool path_exists(const char* path);
bool links_differ(const char* first, const char* second);
using tunnel_values::ipv6_on;
[[nodiscard]] Status write_flag(const char* path, char value);

}  // namespace tunnel
