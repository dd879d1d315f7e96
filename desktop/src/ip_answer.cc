/*
 * Extracts a public address from an answer body: the body goes through the guarded JSON parse,
 * then the "ip" text is trimmed and accepted only when short enough and parseable as an address.
 */
#include "ip_answer.h"

#include "json_input.h"
#include "tunnel_values/tunnel_values.h"

namespace kv {

namespace {

constexpr std::size_t kMaxAddressBytes = 45;

}  // namespace

std::optional<std::string> ip_from_answer(std::string_view body) {
  const std::optional<nlohmann::json> data = parse_json(body);
  if (!data || !data->is_object()) return std::nullopt;
  auto it = data->find("ip");
  if (it == data->end() || !it->is_string()) return std::nullopt;
  std::string_view text = tunnel_values::trim(it->get_ref<const std::string&>());
  // The length check runs before parse_ip, so an overlong text is refused without being parsed.
  if (text.empty() || text.size() > kMaxAddressBytes || !tunnel_values::parse_ip(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace kv
