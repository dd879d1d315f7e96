/*
 * Finds the public address by asking two sources in turn, each through a fresh single-use HTTPS
 * client on the blocking pool, and returns the first address that a 2xx answer yields.
 */
#include "public_ip.h"

#include "api.h"
#include "app_config.h"
#include "http_client.h"

namespace kv {

namespace {

constexpr std::uint64_t kPublicIpSecs = 10;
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
  // Any status outside 200-299, though an answer to send, counts here as a failed source, so the
  // next one is tried.
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return ip_from_answer(response->body);
}

}  // namespace

std::string_view ip_echo_origin() { return config::ip_echo_origin(); }

Task<std::optional<std::string>> public_ip(Runtime& runtime) {
  const std::string sources[] = {std::string(api_base_url()) + "/api/ip",
                                 std::string(ip_echo_origin()) + "?format=json"};
  for (const std::string& url : sources) {
    auto asking = runtime.run_blocking([url] { return ask(url); });
    // Either level absent, the blocking run's result or the source's address, moves on to the next
    // source.
    std::optional<std::optional<std::string>> found = co_await std::move(asking);
    if (found && *found) co_return std::move(**found);
  }
  co_return std::nullopt;
}

}  // namespace kv
