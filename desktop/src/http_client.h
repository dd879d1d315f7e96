#pragma once

// The one way the core makes an HTTPS client. Every call to the service (and
// to the public address echo) is one request through a client made for that
// call, so nothing (connections, cookies, TLS sessions) is shared between
// calls. The settings are fixed here: the user agent, a 10-second connect
// time-out, the caller's total time-out, no redirects, no connection kept for
// reuse, HTTPS only, and TLS verified against the system's CA store.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr long kConnectTimeoutSecs = 10;
// The largest answer body of the service that is read; real answers are a
// few KiB. A larger one is a failed exchange.
inline constexpr std::size_t kMaxAnswerBytes = 2 * 1024 * 1024;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // an HTTP method token, sent as given
  std::string url;
  // Sent in this order. Besides these the request carries only Host,
  // User-Agent and, with a body or for a bodiless POST or PUT, Content-Length:
  // no Accept, Expect or Content-Type of the HTTP library's own.
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // False: the exchange ends as soon as the status line and headers of the
  // final answer are in; the body is not read.
  bool read_body = true;
  // A body that is announced or turns out larger fails the exchange; reading
  // stops there.
  std::size_t max_body_bytes = kMaxAnswerBytes;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;  // raw bytes; empty when read_body was false
};

// `text` with every byte for which `keep` is false written as "%" and two
// upper-case hexadecimal digits.
[[nodiscard]] std::string percent_escape(std::string_view text, bool (*keep)(unsigned char));

// Percent-encodes every byte but A-Z, a-z, 0-9, "-", "_", "." and "~" as "%"
// and two upper-case hexadecimal digits, so a text stays one path segment or
// one query value.
[[nodiscard]] std::string percent_encode(std::string_view text);

namespace detail {
struct CurlDeleter {
  void operator()(void* handle) const;
};
}  // namespace detail

class HttpClient {
 public:
  HttpClient(HttpClient&&) = default;
  HttpClient& operator=(HttpClient&&) = default;

  // Blocks for up to the total time-out: run it on the blocking pool. Absent
  // when no whole answer arrived: no connection, a TLS failure, a time-out, a
  // URL that does not parse, a method or header that cannot be sent, a body
  // cut short or over max_body_bytes. Any status is an answer. One client
  // serves one request; a second call fails.
  [[nodiscard]] std::optional<HttpResponse> send(const HttpRequest& request);

  std::uint64_t total_secs() const { return total_secs_; }

 private:
  friend HttpClient http_client(std::uint64_t total_secs);
  HttpClient(void* handle, std::uint64_t total_secs) : handle_(handle), total_secs_(total_secs) {}

  std::unique_ptr<void, detail::CurlDeleter> handle_;
  std::uint64_t total_secs_;
};

// A client whose exchange, connecting and reading the whole answer included,
// ends after `total_secs` seconds. The settings are fixed, so a failure to
// build one is a programming error, or libcurl is not installed: the program
// ends with "http client". The first call loads libcurl.
[[nodiscard]] HttpClient http_client(std::uint64_t total_secs);

// True for a non-empty RFC 9110 token, the form of an HTTP method.
[[nodiscard]] bool is_http_token(std::string_view text);

}  // namespace kv
