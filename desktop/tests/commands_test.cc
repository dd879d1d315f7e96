/*
 * Tests the app's command table through the shared test base. Inline commands must answer before
 * invoke_handler returns, while commands that wait on the network go through call and reach a fake
 * service; the tests drive that service's rules, recorded requests and settings with control.
 * Arguments are checked for shape and nesting depth before any command body runs, and unknown
 * names are refused. open_url only accepts pages under the service's base URL. Tests that send
 * requests begin with KV_NEEDS_NAMESPACE, and the public address parser is also tested alone
 * through ip_from_answer.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include "api.h"
#include "identity.h"
#include "netns_core_fixture.h"
#include "public_ip.h"

namespace kv::testing {
namespace {

// Adds call_inline to the shared base for commands whose handler calls back synchronously;
// commands that wait go through the base's call instead.
class Commands : public CoreFixture {
 protected:
  // An inline command: answered before invoke_handler returns.
  CommandAnswer call_inline(const std::string& name, const json& args = json::object()) {
    // Filled only if the handler calls back before returning.
    std::optional<CommandAnswer> got;
    invoke_handler(*app_, name, args, [&got](CommandAnswer answer) { got = std::move(answer); });
    // A deferred answer fails the test here but still yields an error answer, so the caller's
    // comparison fails with a readable value instead of throwing on an empty optional.
    EXPECT_TRUE(got) << name << " did not answer inline";
    return got.value_or(CommandAnswer{false, "no answer"});
  }
};

// An answer as "ok <JSON>" or "error <JSON>", for comparisons.
std::string shown(const CommandAnswer& a) { return (a.ok ? "ok " : "error ") + a.text(); }
// ok(nullptr) gives "ok null", the answer of commands that return nothing.
std::string ok(const json& value) { return "ok " + value.dump(); }
// app_version's answer: the version text of the generated identity header.
const std::string kVersionAnswer = json(std::string(kv::config::kVersion)).dump();
// The expected error form with the text JSON-quoted: error("bad_url") becomes error "bad_url",
// matching what shown prints.
std::string error(const std::string& text) { return "error " + json(text).dump(); }

TEST_F(Commands, QuickCommandsAnswerInlineInTheirRecordForm) {
  // Only the first field, the id "42", is read back here, through device_key as "device:42".
  Device device{"42", "k", "10.66.0.2/32", std::nullopt, "p", "192.0.2.7:51820"};
  make_app(Session{"t", "user@example.com", device});
  EXPECT_EQ(call_inline("session").text(), R"({"signedIn":true,"email":"user@example.com"})");
  EXPECT_EQ(call_inline("device_key").text(), R"("device:42")");
  EXPECT_EQ(call_inline("tunnel_state").text(), R"({"state":"off","error":null})");
  EXPECT_EQ(call_inline("app_version").text(), kVersionAnswer);

  // An error can sit beside the off state, and tunnel_state reports it as text instead of null.
  set_tunnel_state(*app_, TunnelState::kOff, std::string("tunnel_failed"));
  EXPECT_EQ(call_inline("tunnel_state").text(), R"({"state":"off","error":"tunnel_failed"})");

  // A fresh app with an empty session: no token, no email and no device, so device_key answers
  // JSON null.
  make_app(Session{});
  EXPECT_EQ(call_inline("session").text(), R"({"signedIn":false,"email":null})");
  EXPECT_EQ(call_inline("device_key").text(), "null");
}

TEST_F(Commands, ArgumentsAreCheckedBeforeAnyBodyRuns) {
  make_app(Session{});
  struct Case {
    const char* name;
    const char* args;
  };
  // Wrong types, missing keys and a non-object argument value; each must be refused with
  // kBadArguments before its command acts, which the checks after the loop confirm.
  const Case cases[] = {
      {"autostart_set", R"({"on":"true"})"},
      {"autostart_set", R"({})"},
      {"set_lang", R"({"lang":1})"},
      {"open_url", R"({"url":null})"},
      {"api", R"({"method":"GET"})"},
      {"api", R"({"method":"GET","path":["/api/me"]})"},
      {"api", R"(null)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(call_inline(c.name, json::parse(c.args))), error(std::string(kBadArguments)))
        << c.name << " " << c.args;
  }
  // Neither autostart_set nor open_url left a trace, so none of their bodies ran.
  EXPECT_EQ(shell().autostart_enabled().value(), false);
  EXPECT_TRUE(shell().opened_urls().empty());
  // Names match exactly: a different case, a trailing blank, a near miss, a hyphen and the empty
  // name are all unknown.
  for (const char* name : {"Session", "session ", "", "tunnel_statsx", "sign-out"}) {
    EXPECT_EQ(shown(call_inline(name)), error(std::string(kUnknownCommand))) << name;
  }
  // Keys a command does not use are ignored, also for commands without any.
  EXPECT_TRUE(call_inline("session", json::parse(R"({"x":1})")).ok);
  // A JSON null in place of the argument object is accepted by a command that takes no arguments,
  // unlike api above.
  EXPECT_TRUE(call_inline("session", nullptr).ok);
  // Counts the registered names, so adding or removing a command must change this number.
  EXPECT_EQ(command_names().size(), 14u);
}

// `depth` arrays, the innermost one empty. Built and handed on by moves only:
// a copy would recurse as deep as the value nests.
json nested(int depth) {
  // nested(1) is [] and nested(3) is [[[]]]: the loop wraps the value depth - 1 times.
  json value = json::array();
  for (int i = 1; i < depth; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// The api command's arguments around `body`.
json api_args(json body) {
  json args = json::object();
  args["method"] = "POST";
  args["path"] = "/api/me/email";
  args["body"] = std::move(body);
  return args;
}

TEST_F(Commands, ArgumentsNestedBeyondTheBoundAreRefusedWhateverTheCommand) {
  make_app(Session{});
  std::vector<std::pair<std::string, json>> cases;
  // Each case goes past the bound of 512 levels somewhere: in the api body, in the top-level
  // value, or under a key the command does not read.
  cases.emplace_back("api", api_args(nested(200000)));
  cases.emplace_back("api", api_args(nested(512)));  // with the arguments' object, 513 deep
  cases.emplace_back("session", nested(200000));
  cases.emplace_back("set_lang", json::object({{"lang", "ar"}}));
  // The deep value hides under a key set_lang ignores, so the depth check must cover unused keys
  // too, and tray_arabic must stay false.
  cases.back().second["extra"] = nested(20000);
  // An unknown name still gets kBadArguments, not kUnknownCommand, so depth is checked before the
  // name is looked up.
  cases.emplace_back("no_such_command", nested(20000));
  tray_arabic = false;
  for (const auto& [name, args] : cases) {
    EXPECT_EQ(shown(call_inline(name, args)), error(std::string(kBadArguments))) << name;
  }
  EXPECT_FALSE(tray_arabic);
  // The app still answers after refusing deep input.
  EXPECT_EQ(call_inline("app_version").text(), kVersionAnswer);
  // As deep as the bound: answered as ever.
  EXPECT_EQ(call_inline("app_version", nested(512)).text(), kVersionAnswer);
}

TEST_F(Commands, ApiBodyBeyondTheBoundSendsNothingAndOneWithinItGoes) {
  KV_NEEDS_NAMESPACE();
  signed_in_app();
  // Both depths go past the bound once wrapped in the arguments object; requests() staying empty
  // shows nothing was sent.
  for (int depth : {200000, 512}) {
    EXPECT_EQ(shown(call("api", api_args(nested(depth)))), error(std::string(kBadArguments))) << depth;
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(call_inline("app_version").text(), kVersionAnswer);

  // 511 levels plus the arguments object make 512, the bound itself, so this body is sent.
  CommandAnswer within = call("api", api_args(nested(511)));
  EXPECT_TRUE(within.ok) << within.text();
  json sent = control("GET", "/requests");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/me/email");
  // The fake service records the body as text; parsing it back must give the same 511 levels.
  EXPECT_TRUE(json::parse(sent[0]["body"].get<std::string>()) == nested(511));
}

TEST_F(Commands, AutostartAndLanguage) {
  int relabelled = 0;
  // Counts calls of the hook given to make_app, to show when set_lang changes the tray's labels.
  make_app(Session{}, [&relabelled](App&, TunnelState) { ++relabelled; });
  EXPECT_EQ(call_inline("autostart_get").text(), "false");
  EXPECT_EQ(call_inline("autostart_set", {{"on", true}}).text(), "true");
  EXPECT_EQ(call_inline("autostart_get").text(), "true");

  tray_arabic = false;
  EXPECT_EQ(call_inline("set_lang", {{"lang", "ar"}}).text(), "null");
  EXPECT_TRUE(tray_arabic);
  EXPECT_EQ(relabelled, 1);
  (void)call_inline("set_lang", {{"lang", "ar"}});
  EXPECT_EQ(relabelled, 1);  // no change, no relabelling
  // Only the exact lowercase "ar" turns Arabic on; "AR" turns it off, the one extra relabelling
  // counted below, and the rest change nothing.
  for (const char* other : {"AR", "ar-SY", "", "en"}) {
    (void)call_inline("set_lang", {{"lang", other}});
    EXPECT_FALSE(tray_arabic) << other;
  }
  EXPECT_EQ(relabelled, 2);
}

TEST_F(Commands, OpenUrlAcceptsOnlyTheSitesOwnPages) {
  make_app(Session{});
  const std::string site(api_base_url());
  const std::string host = site.substr(std::string("https://").size());
  struct Case {
    std::string url;
    bool opens;
  };
  // Only the base URL followed by a slash and a path with no blanks or control characters opens;
  // scheme and host must match in case, and a bare base URL, a port, user info or a longer host
  // are refused.
  const Case cases[] = {
      {site + "/", true},
      {site + "/terms?lang=ar", true},
      {site, false},
      {site + ".evil/", false},
      {site + "@evil.example/", false},
      {site + ":8443/", false},
      {"https://" + host + "evil.example/", false},
      {"HTTPS://" + host + "/", false},
      {"https://" + std::string(1, static_cast<char>(std::toupper(host[0]))) + host.substr(1) + "/", false},
      {"http://" + host + "/", false},
      {" " + site + "/", false},
      {"", false},
      // Blanks, line breaks and other control characters after the prefix.
      {site + "/a b", false},
      {site + "/a\tb", false},
      {site + "/\n--new-window", false},
      {site + "/a\r\nb", false},
      {site + std::string("/a\0b", 4), false},
      {site + "/a\x7F", false},
      {site + "/a\xC2\x85", false},  // next line
      {site + "/a\xC2\xA0", false},  // no-break space
      {site + "/a\xE2\x80\xA8"
              "b",
       false},                           // line separator
      {site + "/a\xE3\x80\x80", false},  // ideographic space
      {site + "/a\xFF", false},
      {site + "/%20?q=%0A", true},
      {site + "/\xD8\xB7", true},
  };
  for (const Case& c : cases) {
    CommandAnswer answer = call_inline("open_url", {{"url", c.url}});
    // Refused URLs answer error "bad_url", not kBadArguments, since the argument itself is a
    // string.
    EXPECT_EQ(shown(answer), c.opens ? ok(nullptr) : error("bad_url")) << c.url;
  }
  std::vector<std::string> opened;
  for (const Case& c : cases) {
    if (c.opens) opened.push_back(c.url);
  }
  // The shell saw exactly the accepted URLs, in order and unchanged; percent escapes and non-ASCII
  // bytes pass through as given.
  EXPECT_EQ(shell().opened_urls(), opened);
}

TEST_F(Commands, TunnelStatsWithoutATunnelAreZeros) {
  make_app(Session{});
  // Without a tunnel there is no connection time, so connected_at_ms is null and both counters are
  // zero.
  EXPECT_EQ(call("tunnel_stats").text(), R"({"connected_at_ms":null,"rx_bytes":0,"tx_bytes":0})");
}

TEST_F(Commands, TunnelStatsOfAConnectedTunnel) {
  KV_NEEDS_NAMESPACE();
  make_app(Session{});
  // Creates a tun device named kavelstrom so the counters have an interface to be read from;
  // set_tunnel_state then marks the tunnel on.
  ASSERT_EQ(run_program({"/usr/bin/ip", "tuntap", "add", "dev", "kavelstrom", "mode", "tun"}), 0);
  set_tunnel_state(*app_, TunnelState::kOn, std::nullopt);
  json stats = json::parse(call("tunnel_stats").text());
  EXPECT_EQ(stats["connected_at_ms"], *app_->connected_at_ms());
  EXPECT_EQ(stats["rx_bytes"], read_counter("rx_bytes"));
  EXPECT_EQ(stats["tx_bytes"], read_counter("tx_bytes"));
}

TEST_F(Commands, PublicIpFallsBackToTheEchoService) {
  KV_NEEDS_NAMESPACE();
  signed_in_app();
  // The first source answers, and its request carries no Authorization header although the app is
  // signed in.
  EXPECT_EQ(shown(call("public_ip")), ok("203.0.113.7"));
  json all = control("GET", "/requests");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["path"], "/api/ip");
  for (const auto& header : all[0]["headers"]) EXPECT_NE(header[0], "Authorization");

  // Answers that fail the service source, each followed by the echo.
  const std::string answer = R"({"ip":"198.51.100.9"})";
  // padded(n) pads the valid answer with blanks to exactly n bytes; padded(4097) is one byte over
  // the largest answer read.
  const auto padded = [&answer](std::size_t bytes) { return answer + std::string(bytes - answer.size(), ' '); };
  // Each rule makes /api/ip fail: an error status, a body over 4 KiB sent whole or chunked, a
  // non-text ip, a text that is not an address, or a body that is not JSON.
  const json bad_first[] = {
      {{"status", 500}, {"raw", answer}},
      {{"status", 200}, {"raw", padded(4097)}},
      {{"status", 200}, {"raw", padded(4097)}, {"chunked", true}},
      {{"status", 200}, {"raw", R"({"ip":12})"}},
      {{"status", 200}, {"raw", R"({"ip":"no address"})"}},
      {{"status", 200}, {"raw", "not json"}},
  };
  for (const json& rule : bad_first) {
    control("DELETE", "/requests");
    json r = rule;
    r["method"] = "GET";
    r["path"] = "/api/ip";
    control("POST", "/rules", r);
    // The echo service's address; its request must follow the failed /api/ip one, as the next
    // check shows.
    control("POST", "/config", {{"ip", "198.51.100.77"}});
    EXPECT_EQ(shown(call("public_ip")), ok("198.51.100.77")) << rule.dump();
    EXPECT_EQ(requests("/"), (std::vector<std::string>{"GET /api/ip", "GET /?format=json"})) << rule.dump();
  }

  // Blanks around the address are trimmed.
  control("POST", "/rules", {{"method", "GET"}, {"path", "/api/ip"}, {"raw", R"({"ip":"  198.51.100.9 "})"}});
  EXPECT_EQ(shown(call("public_ip")), ok("198.51.100.9"));
  // The largest answer read: 4 KiB.
  control("POST", "/rules", {{"method", "GET"}, {"path", "/api/ip"}, {"raw", padded(4096)}, {"chunked", true}});
  EXPECT_EQ(shown(call("public_ip")), ok("198.51.100.9"));
  // The longest address text there is: 45 bytes.
  const std::string longest = "1111:2222:3333:4444:5555:6666:123.123.123.123";
  control("POST", "/rules", {{"method", "GET"}, {"path", "/api/ip"}, {"json", {{"ip", longest}}}});
  EXPECT_EQ(shown(call("public_ip")), ok(longest));

  // Two 503 answers for any path fail both sources, so the command answers error "network".
  control("POST", "/rules", {{"path_prefix", "/"}, {"status", 503}, {"raw", ""}, {"times", 2}});
  EXPECT_EQ(shown(call("public_ip")), error("network"));
}

TEST(PublicIpAnswer, OnlyAWholeJsonObjectWithAnAddressTextCounts) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {R"({"ip":"198.51.100.9"})", "198.51.100.9"},
      {R"({"ip":" \t198.51.100.9\n "})", "198.51.100.9"},
      {R"({"ip":"2001:db8::1"})", "2001:db8::1"},
      {R"({"ip":"1111:2222:3333:4444:5555:6666:123.123.123.123"})", "1111:2222:3333:4444:5555:6666:123.123.123.123"},
      // The length counts after the trim.
      {R"({"ip":")" + std::string(40, ' ') + R"(198.51.100.9"})", "198.51.100.9"},
      {R"({"ip":"   "})", std::nullopt},
      {R"({"ip":"host.example"})", std::nullopt},
      {R"({"ip":12})", std::nullopt},
      {R"({"address":"198.51.100.9"})", std::nullopt},
      {R"(["198.51.100.9"])", std::nullopt},
      {"", std::nullopt},
      {R"({"ip":"198.51.100.9"} junk)", std::nullopt},
      // The parser would stop at the NUL and take what came before for the
      // whole body.
      {"{\"ip\":\"198.51.100.9\"}\0junk"s, std::nullopt},
      {"{\"ip\":\"198.51.100.9\"}\0"s, std::nullopt},
  };
  // The parser alone, without the network: anything but a whole JSON object whose ip is an address
  // text after trimming gives nullopt.
  for (const Case& c : cases) EXPECT_EQ(ip_from_answer(c.body), c.address) << c.body;
}

TEST_F(Commands, WaitingCommandsAnswerFromTheirTask) {
  KV_NEEDS_NAMESPACE();
  App& app = signed_in_app();
  CommandAnswer reply = call("api", {{"method", "get"}, {"path", "/api/me"}});
  ASSERT_TRUE(reply.ok);
  // Only the start of the answer is fixed, since the rest is the fake account's data.
  EXPECT_EQ(reply.text().rfind(R"({"status":200,"data":{)", 0), 0u) << reply.text();
  control("POST", "/rules", {{"path", "/api/x"}, {"status", 409}, {"raw", R"({"b":[1.5,null,"\u00e9"],"a":{}})"}});
  // The status is passed on even for 409, and the body comes back re-encoded with keys sorted and
  // the escape decoded.
  EXPECT_EQ(shown(call("api", {{"method", "GET"}, {"path", "/api/x"}})),
            R"(ok {"status":409,"data":{"a":{},"b":[1.5,null,"é"]}})");

  control("POST", "/rules", {{"method", "GET"}, {"path", "/api/me"}, {"raw", R"({"balance_bytes":0})"}});
  // A zero balance makes connect refuse; disconnect still answers ok and leaves the tunnel off
  // with no error.
  EXPECT_EQ(shown(call("connect")), error("no_balance"));
  EXPECT_EQ(shown(call("disconnect")), ok(nullptr));
  EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::nullopt}));
  // sign_out clears the session, which the inline session command then reports.
  EXPECT_EQ(shown(call("sign_out")), ok(nullptr));
  EXPECT_EQ(call_inline("session").text(), R"({"signedIn":false,"email":null})");
}

}  // namespace
}  // namespace kv::testing
