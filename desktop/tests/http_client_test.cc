// The HTTP client against the fake service over real TLS (see netns_harness.h).

#include "http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_config.h"
#include "netns_harness.h"

namespace {

using kv::http_client;
using kv::HttpRequest;
using kvtest::header;
using kvtest::header_names;
using kvtest::json;
using kvtest::recorded;
using Clock = std::chrono::steady_clock;

// All requests go to the host of the configured service origin over HTTPS; main hands the same
// host to netns_main.
const std::string kHost = kvtest::host_of(kv::config::service_origin());
const std::string kOrigin = "https://" + kHost;

// Builds a GET; several tests then change its method, body or read_body.
HttpRequest get(std::string url, std::vector<kv::HttpHeader> headers = {}) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

class HttpClientTest : public kvtest::NetnsTest {};

// The number passed to http_client limits the whole exchange in seconds, as
// TotalTimeOutEndsAStalledAnswer shows with 2.
TEST_F(HttpClientTest, SendsOnlyTheGivenHeadersBesidesHostAndUserAgent) {
  auto answer = http_client(10).send(get(kOrigin + "/api/ip", {{"Cache-Control", "no-cache"}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(json::parse(answer->body), json({{"ip", "203.0.113.7"}}));

  // recorded() returns what the fake service received, so the header list checks what was actually
  // sent on the wire.
  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(header_names(reqs[0]), (std::vector<std::string>{"host", "user-agent", "cache-control"}));
  // The package's name and version, then the system.
  EXPECT_EQ(header(reqs[0], "user-agent"),
            std::string(kv::config::kPackageName) + "/" + std::string(kv::config::kVersion) + " (Linux)");
  EXPECT_EQ(header(reqs[0], "host"), kHost);
}

TEST_F(HttpClientTest, BodilessWritesCarryNoContentTypeOrExpect) {
  struct Case {
    const char* method;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"POST", {"host", "user-agent", "content-length"}},
      {"PUT", {"host", "user-agent", "content-length"}},
      {"DELETE", {"host", "user-agent"}},
  };
  // Clearing the service's log first leaves exactly this case's request in recorded().
  for (const auto& c : cases) {
    ASSERT_EQ(kvtest::control("DELETE", "/requests").status, 200);
    HttpRequest r = get(kOrigin + "/api/nothing");
    r.method = c.method;
    ASSERT_TRUE(http_client(10).send(r)) << c.method;
    json reqs = recorded();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["method"], c.method);
    EXPECT_EQ(header_names(reqs[0]), c.names) << c.method;
    // POST and PUT announce an empty body with "0"; DELETE sends no length at all.
    if (c.names.back() == "content-length") {
      EXPECT_EQ(header(reqs[0], "content-length"), "0");
    }
  }
}

TEST_F(HttpClientTest, BytesOutsideAsciiArePercentEncodedInTheTarget) {
  // Only non-ASCII bytes are encoded, in upper-case hex; the "%41" already in the URL passes
  // unchanged and does not become "%2541".
  auto answer = http_client(10).send(get(kOrigin + "/api/orders/\xD8\xB7?q=\xC3\xA9%41"));
  ASSERT_TRUE(answer);
  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/api/orders/%D8%B7?q=%C3%A9%41");
}

// A 200000-byte body plus its quotes: it must arrive whole with no Expect header.
TEST_F(HttpClientTest, LargeBodyGoesWithoutExpectContinue) {
  HttpRequest r = get(kOrigin + "/api/nothing", {{"Content-Type", "application/json"}});
  r.method = "POST";
  r.body = "\"" + std::string(200000, 'x') + "\"";
  auto answer = http_client(10).send(r);
  ASSERT_TRUE(answer);
  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(header(reqs[0], "expect"));
  EXPECT_EQ(reqs[0]["body"].get<std::string>().size(), r.body->size());
}

TEST_F(HttpClientTest, RefusesCertificatesItCannotVerify) {
  // A name that the certificate does not carry, and a certificate of no known CA.
  EXPECT_FALSE(http_client(10).send(get("https://no-san.invalid/api/ip")));
  EXPECT_FALSE(http_client(10).send(get(kOrigin + ":8443/api/ip")));
  EXPECT_TRUE(http_client(10).send(get(kOrigin + "/api/ip")));
  // Only the verified exchange reached the service's handler.
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(HttpClientTest, RefusesWhatItCannotSendSafely) {
  // Refused: CR/LF in a header value, a space in a header name, plain http, an unparsable URL and
  // a method containing a space.
  const std::vector<HttpRequest> refused = {
      get(kOrigin + "/api/ip", {{"Authorization", "Bearer a\r\nX-Injected: 1"}}),
      get(kOrigin + "/api/ip", {{"Bad Name", "x"}}),
      get("http://" + kHost + ":443/api/ip"),  // HTTPS only
      get("not a url"),
      [] {
        HttpRequest r = get(kOrigin + "/api/ip");
        r.method = "GE T";
        return r;
      }(),
  };
  for (const auto& r : refused) EXPECT_FALSE(http_client(10).send(r)) << r.url;
  // Refusal happens before anything is sent: the service records nothing.
  EXPECT_EQ(recorded().size(), 0u);
}

TEST_F(HttpClientTest, OneClientServesOneRequest) {
  kv::HttpClient client = http_client(10);
  EXPECT_TRUE(client.send(get(kOrigin + "/api/ip")));
  // A client is spent after its first send; a second send on it fails.
  EXPECT_FALSE(client.send(get(kOrigin + "/api/ip")));
}

TEST_F(HttpClientTest, TotalTimeOutEndsAStalledAnswer) {
  kvtest::add_rule({{"path", "/api/slow"}, {"action", "stall"}});
  kvtest::add_rule({{"path", "/api/half"}, {"action", "stall_body"}});
  for (const char* path : {"/api/slow", "/api/half"}) {
    const auto start = Clock::now();
    // The 2-second limit ends both a stall before the headers and one partway through the body;
    // the 1.9 s to 8 s window checks that this limit, and not another, ended it.
    EXPECT_FALSE(http_client(2).send(get(kOrigin + path))) << path;
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1900)) << path;
    EXPECT_LT(took, std::chrono::seconds(8)) << path;
  }
}

TEST_F(HttpClientTest, HeadersOnlyExchangeEndsWhenTheHeadersAreIn) {
  // The body never comes; the status line and headers are all that is awaited.
  kvtest::add_rule({{"path", "/api/half"}, {"action", "stall_body"}, {"status", 202}});
  HttpRequest r = get(kOrigin + "/api/half");
  // With read_body false, send returns once the status and headers are in; finishing in under 10
  // of the 20 seconds shows it did not wait for the timeout.
  r.read_body = false;
  const auto start = Clock::now();
  auto answer = http_client(20).send(r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 202);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpClientTest, ThroughAProxyTheAnswerIsTheServicesNotTheTunnels) {
  // A proxy from the environment answers CONNECT with its own status line and
  // headers before the service says anything.
  const char* proxy = std::getenv("KV_FAKE_PROXY");
  ASSERT_TRUE(proxy != nullptr);
  ASSERT_EQ(setenv("https_proxy", proxy, 1), 0);
  kvtest::add_rule({{"path", "/api/half"}, {"action", "stall_body"}, {"status", 202}});
  kvtest::add_rule({{"path", "/api/full"}, {"status", 409}, {"json", {{"error", "x"}}}});
  HttpRequest headers_only = get(kOrigin + "/api/half");
  headers_only.read_body = false;
  auto first = http_client(10).send(headers_only);
  auto second = http_client(10).send(get(kOrigin + "/api/full"));
  // Unset right after the sends and before any ASSERT, so a failing assertion cannot leave the
  // proxy set for later tests.
  unsetenv("https_proxy");

  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 202);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(json::parse(second->body), json({{"error", "x"}}));
  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 2u);
  // Both requests reached the service, the headers-only one first.
  EXPECT_EQ(reqs[0]["path"], "/api/half");
}

TEST_F(HttpClientTest, CutShortOrDroppedAnswersAreFailures) {
  kvtest::add_rule({{"path", "/api/cut"}, {"action", "truncate"}});
  kvtest::add_rule({{"path", "/api/drop"}, {"action", "drop"}});
  EXPECT_FALSE(http_client(10).send(get(kOrigin + "/api/cut")));
  EXPECT_FALSE(http_client(10).send(get(kOrigin + "/api/drop")));
}

TEST_F(HttpClientTest, ConnectTimeOutIsTenSeconds) {
  const char* hole = std::getenv("KV_BLACKHOLE");
  if (hole == nullptr || *hole == '\0') GTEST_SKIP() << "no address that swallows packets here";
  const auto start = Clock::now();
  // The overall limit is 60 seconds, yet the send gives up after about 10 seconds, so the connect
  // step has its own limit.
  EXPECT_FALSE(http_client(60).send(get(std::string("https://") + hole + "/")));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(9500));
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(kv::percent_encode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(kv::percent_encode("a/b?c=d e#%\xC3\xA9"), "a%2Fb%3Fc%3Dd%20e%23%25%C3%A9");
  // Built with an explicit length of 1 so that the NUL byte is counted and encoded as "%00".
  EXPECT_EQ(kv::percent_encode(std::string("\0", 1)), "%00");
}

}  // namespace

int main(int argc, char** argv) { return kvtest::netns_main(argc, argv, {kHost}); }
