#pragma once

// Whether IPv6 can leave this system by a link other than the tunnel's own:
// the helper routes IPv6 into the tunnel only then, and the desktop program
// expects the IPv6 half of a tunnel only then.

namespace tunnel_values {

// True when `inet6_path` (/proc/net/if_inet6) exists and IPv6 is not known
// to be switched off for the links that traffic could leave by instead of
// the tunnel: every link but loopback and the tunnel's own, and the default
// setting that links made later take. `conf_dir` (/proc/sys/net/ipv6/conf)
// holds a directory per link, and "default", each with its disable_ipv6. A
// setting that cannot be read as a number, or a directory that cannot be
// listed, does not count as switching IPv6 off.
bool ipv6_on(const char* inet6_path, const char* conf_dir);

}  // namespace tunnel_values
