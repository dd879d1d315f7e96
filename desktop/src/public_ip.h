#pragma once

// This computer's public address as the world sees it: asked of the service
// first, then of the public IP-echo service.

#include <optional>
#include <string>
#include <string_view>

#include "ip_answer.h"
#include "runtime.h"

namespace kv {

// The IP-echo service's origin, fixed at build time.
[[nodiscard]] std::string_view ip_echo_origin();

// GET <origin>/api/ip, then <echo origin>?format=json, one after the other,
// each with its own 10-second client and "Cache-Control: no-cache" only, and
// an answer of at most 4 KiB; the first good address, or absent when both
// fail.
[[nodiscard]] Task<std::optional<std::string>> public_ip(Runtime& runtime);

}  // namespace kv
