#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

enum class TunnelState { kOff, kConnecting, kOn };

// "off", "connecting" or "on": static texts, never allocated.
std::string_view state_text(TunnelState state);

struct TunnelStatus {
  TunnelState state = TunnelState::kOff;
  std::optional<std::string> error;  // the text of the last failed connect's ErrorCode

  bool operator==(const TunnelStatus&) const = default;
};

// {"state":"off","error":null}: compact, the two keys in this order; the
// payload of the event "tunnel" and the answer of the command tunnel_state.
std::string tunnel_status_json(const TunnelStatus& status);

}  // namespace kv
