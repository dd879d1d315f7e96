// Raw bytes through the configuration reader and the validation that `up`
// runs on standard input. Neither touches the system, so anything goes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "config_reader.h"
#include "environment.h"
#include "process.h"
#include "validate.h"

namespace {

// A fault's position must lie inside the text: "... at line L column C".
bool position_in_text(const std::string& message, std::string_view text) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string::npos) return false;
  std::size_t line = 0;
  std::size_t column = 0;
  if (std::sscanf(message.c_str() + at, " at line %zu column %zu", &line, &column) != 2) {
    return false;
  }
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  return line >= 1 && line <= lines && column <= text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto config = tunnel::read_tunnel_config(text);
  if (!config.ok() && !position_in_text(config.error(), text)) __builtin_trap();

  (void)tunnel::effective_uid_is_root(text);

  if (!tunnel_values::valid_utf8(text)) return 0;
  const auto validated = tunnel::validate(text);
  if (validated.ok()) {
    const tunnel::ValidatedConfig& v = *validated;
    const bool sound = v.mtu >= 1280 && v.mtu <= 1420 && v.keepalive <= 600 && v.prefix_len >= 8 &&
                       v.prefix_len <= 32 && v.endpoint.port != 0 && !v.allowed.empty() && v.allowed.size() <= 16 &&
                       v.address.family == tunnel_values::Family::kV4;
    if (!sound) __builtin_trap();
  } else if (validated.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
