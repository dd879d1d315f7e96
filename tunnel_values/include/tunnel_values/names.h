#pragma once

// The names that the desktop program and the helper must agree on, as C
// strings so that they also serve as file names and environment texts.

namespace tunnel_values {

// The WireGuard interface the helper brings up and the desktop program
// watches under /sys/class/net.
inline constexpr char kInterface[] = "kavelstrom";

// The helper program's file name, beside the desktop program's executable.
inline constexpr char kHelperFileName[] = "kavelstrom-tunnel";

// The fixed PATH: the only directories the helper looks programs up in, and
// the whole environment of pkexec and of every program the helper starts.
inline constexpr char kSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace tunnel_values
