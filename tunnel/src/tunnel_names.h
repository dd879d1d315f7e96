#pragma once

// Everything the helper leaves on the system is recognised later by these
// names and numbers alone, so `down` and the clean-up before `up` work on
// whatever an earlier run left, whoever left it. Keep them in this one place.

#include <cstdint>
#include <string_view>

#include "tunnel_values/names.h"

namespace tunnel {

using tunnel_values::kInterface;
inline constexpr std::string_view kTableAndMark = "51821";
inline constexpr std::string_view kMarkRulePref = "32741";
inline constexpr std::string_view kMainRulePref = "32740";
inline constexpr std::string_view kResolvconfRecord = "tun.kavelstrom";

// The texts above spell the numbers the desktop program checks for.
constexpr bool spells(std::string_view text, std::uint32_t number) {
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > UINT32_MAX) return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return !text.empty() && value == number;
}
static_assert(spells(kTableAndMark, tunnel_values::kTunnelTable));
static_assert(spells(kMarkRulePref, tunnel_values::kMarkRulePreference));
static_assert(spells(kMainRulePref, tunnel_values::kMainRulePreference));

inline constexpr std::string_view kFamilyV4 = "-4";
inline constexpr std::string_view kFamilyV6 = "-6";

// A rule added twice is deleted by two runs; past this many the rest stay,
// so a rule that cannot be deleted never loops the tear-down.
inline constexpr int kRuleDeletionsPerRule = 8;

inline constexpr const char* kSysClassNetPath = "/sys/class/net";
using tunnel_values::kIpv6ConfPath;
using tunnel_values::kIpv6Path;
inline constexpr const char* kOwnNetnsPath = "/proc/self/ns/net";
inline constexpr const char* kInitNetnsPath = "/proc/1/ns/net";
inline constexpr const char* kSrcValidMarkPath = "/proc/sys/net/ipv4/conf/all/src_valid_mark";

}  // namespace tunnel
