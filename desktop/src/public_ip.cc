#include "public_ip.h"

#include <nlohmann/json.hpp>

#include "api.h"
#include "app_config.h"
#include "http_client.h"
#include "tunnel_values/tunnel_values.h"

namespace kv {

namespace {

constexpr std::uint64_t kPublicIpSecs = 10;
constexpr std::size_t kMaxAddressBytes = 45;
// An address in a small JSON object; real answers are well under 100 bytes.
constexpr std::size_t kMaxIpAnswerBytes = 4 * 1024;

std::optional<std::string> ask(const std::string& url) {
  HttpClient client = http_client(kPublicIpSecs);
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers.push_back(HttpHeader{"Cache-Control", "no-cache"});
  request.max_body_bytes = kMaxIpAnswerBytes;
  std::optional<HttpResponse> response = client.send(request);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return ip_from_answer(response->body);
}

}  // namespace

std::string_view ip_echo_origin() { return config::ip_echo_origin(); }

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

Task<std::optional<std::string>> public_ip(Runtime& runtime) {
  const std::string sources[] = {std::string(api_base_url()) + "/api/ip", std::string(ip_echo_origin()) + "?format=json"};
  for (const std::string& url : sources) {
    auto asking = runtime.run_blocking([url] { return ask(url); });
    std::optional<std::optional<std::string>> found = co_await std::move(asking);
    if (found && *found) co_return std::move(**found);
  }
  co_return std::nullopt;
}

}  // namespace kv
