#pragma once

// Reading what the service hands out at registration: the WireGuard
// configuration text, the device id, the balance, and the name this
// computer registers under. Pure functions; callers do the I/O.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {

// The value of `key` in `section` of a WireGuard configuration text, absent
// when no line matches. `section` is given in lower case. "#" starts a
// comment anywhere on a line; lines and values are trimmed of Unicode white
// space; section names are compared in lower case and keys without regard to
// ASCII case; the first match wins; lines before any section never match.
[[nodiscard]] std::optional<std::string> ini_value(std::string_view text, std::string_view section,
                                                   std::string_view key);

// The "name" of a registration from the text of /etc/hostname: "Linux", or
// "Linux (<host>)" with the host name trimmed, stripped of control
// characters and cut to 22 characters.
[[nodiscard]] std::string device_name(std::string_view hostname_text);

// A device id as the service gives it: a JSON text unchanged, any other
// value as its compact JSON text (42 gives "42").
[[nodiscard]] std::string id_text(const nlohmann::json& id);

// True when "balance_bytes" of /api/me's data is a JSON integer from 1 to
// 2^63-1 written without fraction or exponent (which the JSON reader keeps
// apart as a float).
[[nodiscard]] bool balance_positive(const nlohmann::json& me);

}  // namespace kv
