#include "ip_answer.h"

#include <nlohmann/json.hpp>

#include "tunnel_values/tunnel_values.h"

namespace kv {

namespace {

constexpr std::size_t kMaxAddressBytes = 45;

}  // namespace

std::optional<std::string> ip_from_answer(std::string_view body) {
  // The JSON parser takes a NUL byte for the end of its input and would read
  // `{"ip":"..."}\0junk` as that object; in JSON a raw NUL is never valid.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  nlohmann::json data = nlohmann::json::parse(body, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return std::nullopt;
  auto it = data.find("ip");
  if (it == data.end() || !it->is_string()) return std::nullopt;
  std::string_view text = tunnel_values::trim(it->get_ref<const std::string&>());
  if (text.empty() || text.size() > kMaxAddressBytes || !tunnel_values::parse_ip(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace kv
