#pragma once

// The names that the desktop program and the helper must agree on.

#include <string_view>

namespace tunnel_values {

// The WireGuard interface the helper brings up and the desktop program
// watches under /sys/class/net.
inline constexpr std::string_view kInterface = "kavelstrom";

// The helper program's file name, beside the desktop program's executable.
inline constexpr std::string_view kHelperFileName = "kavelstrom-tunnel";

// The only directories programs are looked up in by the helper, and the
// whole environment that the helper and the programs it starts get.
inline constexpr std::string_view kSearchPath = "/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace tunnel_values
