#pragma once

// Everything the helper leaves on the system is recognised later by these
// names and numbers alone, so `down` and the clean-up before `up` work on
// whatever an earlier run left, whoever left it. Keep them in this one place.

#include <string_view>

#include "tunnel_values/names.h"

namespace tunnel {

using tunnel_values::kInterface;
inline constexpr std::string_view kTableAndMark = "51821";
inline constexpr std::string_view kMarkRulePref = "32741";
inline constexpr std::string_view kMainRulePref = "32740";
inline constexpr std::string_view kResolvconfRecord = "tun.kavelstrom";

inline constexpr std::string_view kFamilyV4 = "-4";
inline constexpr std::string_view kFamilyV6 = "-6";

// A rule added twice is deleted by two runs; past this many the rest stay,
// so a rule that cannot be deleted never loops the tear-down.
inline constexpr int kRuleDeletionsPerRule = 8;

inline constexpr const char* kSysClassNetPath = "/sys/class/net";
inline constexpr const char* kIpv6Path = "/proc/net/if_inet6";
inline constexpr const char* kIpv6ConfPath = "/proc/sys/net/ipv6/conf";
inline constexpr const char* kOwnNetnsPath = "/proc/self/ns/net";
inline constexpr const char* kInitNetnsPath = "/proc/1/ns/net";
inline constexpr const char* kSrcValidMarkPath = "/proc/sys/net/ipv4/conf/all/src_valid_mark";

}  // namespace tunnel
