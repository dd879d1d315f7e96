/*
 * Gives each tunnel state its fixed text, with off for a value outside the enum, and writes a
 * status as a compact two-key object by hand; only the error text goes through the JSON library,
 * which escapes it.
 */
#include "tunnel_status.h"

#include <nlohmann/json.hpp>

namespace kv {

std::string_view state_text(TunnelState state) {
  switch (state) {
    case TunnelState::kOff: return "off";
    case TunnelState::kConnecting: return "connecting";
    case TunnelState::kOn: return "on";
  }
  return "off";
}

std::string tunnel_status_json(const TunnelStatus& status) {
  std::string text = "{\"state\":\"";
  text += state_text(status.state);
  text += "\",\"error\":";
  if (status.error) {
    // The replacing handler keeps a code with broken UTF-8 from throwing.
    text += nlohmann::json(*status.error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    text += "null";
  }
  text += '}';
  return text;
}

}  // namespace kv
