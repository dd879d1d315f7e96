/*
 * Runs the connect flow end to end against the fake service and the helper run through pkexec,
 * whose exit codes and log the tests set and read back. A connect reads the account's balance,
 * registers or reuses a device, checks for another device's connection, then hands the built
 * tunnel configuration to the helper; a failing step ends the attempt with one error code that
 * also lands in the tunnel status. The tests check the requests in order, what the session saves,
 * what the helper got on standard input, and that killed attempts leave no tunnel behind.
 * resolve_endpoint is tested alone at the end.
 */
#include "connect.h"

#include <gtest/gtest.h>

#include "keys.h"
#include "netns_core_fixture.h"
#include "sign_out.h"

namespace kv::testing {
namespace {

class Connect : public CoreFixture {
 protected:
  // Runs one whole connect on the test runtime and waits for its status.
  Status connect() {
    return await<Status>([this] { return run_connect(*app_); });
  }
  // Finds the account of kEmail in the fake service's state, or null if it is absent.
  json fake_account() {
    json state = control("GET", "/state");
    for (auto& a : state["accounts"]) {
      if (a["email"] == kEmail) return a;
    }
    return nullptr;
  }
};

TEST_F(Connect, FirstConnectRegistersAndLaterConnectsReuseTheDevice) {
  KV_NEEDS_NAMESPACE();
  App& app = signed_in_app();
  Status first = connect();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOn, std::nullopt}));
  EXPECT_TRUE(app.connected_at_ms());
  EXPECT_TRUE(interface_exists());  // the real helper made the link in this namespace

  std::optional<Device> device = app.session().device;
  ASSERT_TRUE(device);
  EXPECT_EQ(device->id, "1");
  EXPECT_EQ(device->dns, "10.66.0.1");
  EXPECT_EQ(device->endpoint, default_endpoint());
  // Saved, and registered with the public half of the stored private key.
  EXPECT_EQ(load_session().device, device);
  auto devices = fake_account()["devices"];
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(device->address, devices[0]["address"]);  // from the configuration's [Interface]
  // The stored private key must parse, and its public half is what the service recorded for the
  // device.
  auto secret = tunnel_values::parse_key(device->private_key);
  ASSERT_TRUE(secret);
  EXPECT_EQ(devices[0]["public_key"], tunnel_values::key_text(x25519_public(*secret)));
  // Only the name's start is fixed; the rest depends on the machine's host name.
  EXPECT_EQ(devices[0]["name"].get<std::string>().rfind("Linux", 0), 0u);
  // A first connect registers with POST, then asks about connections for the new id.
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GET /api/me", "POST /api/devices", "GET /api/connections?device=1"}));

  // The helper got the built configuration with the endpoint resolved.
  json up = json::parse(read_file(pkexec_dir() / "stdin_up"));
  // The endpoint is resolved to an address before the helper sees it.
  EXPECT_EQ(up["endpoint"], "127.0.0.1:51820");
  EXPECT_EQ(up["allowed_ips"], json::parse(R"(["0.0.0.0/0","::/0"])"));
  EXPECT_EQ(up["mtu"], 1280);
  EXPECT_EQ(up["keepalive"], 25);
  EXPECT_EQ(up["private_key"], device->private_key);

  control("DELETE", "/requests");
  Status second = connect();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(app.session().device, device);
  // The second connect lists devices with GET instead of registering, finds id 1 and keeps the
  // same device.
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/me", "GET /api/devices", "GET /api/connections?device=1"}));
  EXPECT_TRUE(interface_exists());
}

TEST_F(Connect, ADeviceTheServiceNoLongerListsIsForgottenAndRegisteredAgain) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  // A device whose id the service does not list, so the connect drops it and registers a new one
  // with id 1.
  Device stale{"7/../x", "c3RhbGU=", "10.66.9.9/32", std::nullopt, "cGVlcg==", "192.0.2.7:51820"};
  App& app = signed_in_app(stale);
  Status outcome = connect();
  ASSERT_TRUE(outcome) << (outcome ? "" : outcome.error());
  ASSERT_TRUE(app.session().device);
  EXPECT_EQ(app.session().device->id, "1");
  EXPECT_EQ(load_session().device, app.session().device);
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /api/me", "GET /api/devices", "POST /api/devices",
                                                  "GET /api/connections?device=1"}));
}

TEST_F(Connect, AStoredIdIsSentPercentEncodedAndKeptWhenListed) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  control("POST", "/rules",
          {{"method", "GET"}, {"path", "/api/devices"}, {"json", json::parse(R"([{"id":"a/b c"}])")}});
  // The id has a slash and a blank, so the query below shows it percent-encoded.
  Device stored{"a/b c", "", "10.66.0.9/32", std::nullopt, "", "192.0.2.7:51820"};
  // Keys that the pre-check accepts.
  KeyBytes secret{};
  secret.fill(3);
  stored.private_key = tunnel_values::key_text(secret);
  stored.peer_public_key = tunnel_values::key_text(x25519_public(secret));
  App& app = signed_in_app(stored);
  Status outcome = connect();
  ASSERT_TRUE(outcome) << (outcome ? "" : outcome.error());
  // A listed device is kept exactly as stored, with nothing registered.
  EXPECT_EQ(app.session().device, stored);
  EXPECT_EQ(requests("/api/connections"), (std::vector<std::string>{"GET /api/connections?device=a%2Fb%20c"}));
  json up = json::parse(read_file(pkexec_dir() / "stdin_up"));
  // A literal endpoint passes unchanged, and dns, absent from the stored device, is filled with
  // 10.66.0.1.
  EXPECT_EQ(up["endpoint"], "192.0.2.7:51820");
  EXPECT_EQ(up["dns"], "10.66.0.1");
}

TEST_F(Connect, BalanceMustBeAPositiveWholeNumber) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  struct Case {
    const char* raw;
    int status;
    const char* expected;  // nullptr: connects
  };
  // A 500 answer for the account does not refuse the connect; only a readable account without a
  // positive whole balance gives no_balance, also when the key is missing.
  const Case cases[] = {
      {R"({"balance_bytes":0})", 200, "no_balance"},   {R"({"balance_bytes":1.0})", 200, "no_balance"},
      {R"({"balance_bytes":5e9})", 200, "no_balance"}, {R"({"balance_bytes":"100"})", 200, "no_balance"},
      {R"({"email":"x"})", 200, "no_balance"},         {R"({"balance_bytes":1})", 200, nullptr},
      {R"({"error":"server"})", 500, nullptr},
  };
  App& app = signed_in_app();
  for (const Case& c : cases) {
    control("POST", "/rules", {{"method", "GET"}, {"path", "/api/me"}, {"status", c.status}, {"raw", c.raw}});
    Status outcome = connect();
    if (c.expected) {
      ASSERT_FALSE(outcome) << c.raw;
      EXPECT_EQ(outcome.error(), c.expected) << c.raw;
      EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::string(c.expected)})) << c.raw;
    } else {
      EXPECT_TRUE(outcome) << c.raw << ": " << outcome.error();
    }
  }
}

TEST_F(Connect, RefusalsOfTheServiceEndTheAttemptWithTheirCode) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  App& app = signed_in_app();

  // With a limit of 0 the registration is refused with device_limit and no device is kept.
  control("POST", "/config", {{"device_limit", 0}});
  Status limited = connect();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), "device_limit");
  EXPECT_FALSE(app.session().device);

  control("POST", "/config", {{"device_limit", 3}});
  // A connection held by device:99 makes the check fail with other_device, after this connect has
  // already registered.
  control("POST", "/connections", {{"email", kEmail}, {"key", "device:99"}});
  Status other = connect();
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "other_device");
  // The registration before the check stays.
  EXPECT_TRUE(app.session().device);
  EXPECT_TRUE(load_session().device);

  // ok given as the text "false" is not read as a refusal, so the connect goes on.
  control("POST", "/rules", {{"path_prefix", "/api/connections"}, {"status", 200}, {"raw", R"({"ok":"false"})"}});
  Status goes_on = connect();
  EXPECT_TRUE(goes_on) << goes_on.error();

  // A 429 for registration gives the generic tunnel_failed; the device is dropped first so
  // registration is asked again.
  control("POST", "/rules", {{"method", "POST"}, {"path", "/api/devices"}, {"status", 429}, {"raw", "{}"}});
  app.with_session([](Session& s) { s.device.reset(); });
  Status refused = connect();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "tunnel_failed");
  EXPECT_EQ(pkexec_log().size(), 2u);  // only the one connect that went on ran the helper
}

TEST_F(Connect, HelperFailuresAreTheConnectsCode) {
  KV_NEEDS_NAMESPACE();
  App& app = signed_in_app();
  pkexec_set("exit_up", "126");
  Status denied = connect();
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "helper_denied");
  pkexec_set("exit_up", "1");
  pkexec_set("stderr_up", "error: wg_missing\n");
  Status missing = connect();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "wg_missing");
  EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::string("wg_missing")}));
}

// A helper killed during `up` never reaches its own roll-back. The connect
// takes down what it had made before it answers, and answers as for any
// failed `up`.
TEST_F(Connect, AHelperKilledDuringUpLeavesNothingOnceTheConnectHasAnswered) {
  KV_NEEDS_NAMESPACE();
  struct Case {
    const char* step;
    const char* call;
    bool after;
  };
  // Each case kills the helper at a call of its up run, matched by pattern, before that call or,
  // with after set, just after it.
  const Case cases[] = {
      {"after the link", "wg set *", false},
      {"after the IPv4 rules", "ip -6 route add *", false},
      {"at DNS", "resolvconf -a *", false},
      {"after the DNS record", "resolvconf -a *", true},
  };
  App& app = signed_in_app();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::filesystem::remove(pkexec_dir() / "log");
    spare_the_helper();
    kill_helper_at(c.call, c.after);
    Status outcome = connect();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "tunnel_failed");
    EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::string("tunnel_failed")}));
    std::vector<std::string> ends;
    for (const std::string& line : pkexec_log()) {
      if (line.rfind("end ", 0) == 0) ends.push_back(line);
    }
    // The killed up ends with status 137 and the connect then runs down, which ends with 0.
    EXPECT_EQ(ends, (std::vector<std::string>{"end up 137", "end down 0"}));
    // Nothing of the tunnel remains after any case.
    EXPECT_EQ(tunnel_leftovers(), "");
  }
}

TEST_F(Connect, AnUnusableRegistrationFailsBeforeTheHelperRuns) {
  KV_NEEDS_NAMESPACE();
  App& app = signed_in_app();
  const char* answers[] = {
      // An address of another family.
      R"({"device":{"id":5},"config":"[Interface]\nAddress = 2001:db8::2/128\n[Peer]\nPublicKey = BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\n"})",
      // A prefix shorter than 8.
      R"({"device":{"id":5,"address":"198.51.100.2/7"},"config":"[Peer]\nPublicKey = BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\n"})",
      // Port 0.
      R"({"device":{"id":5,"address":"198.51.100.2"},"config":"[Peer]\nPublicKey = BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\nEndpoint = 192.0.2.7:0\n"})",
  };
  // The device is dropped first so each connect registers and gets the broken answer.
  for (const char* answer : answers) {
    app.with_session([](Session& s) { s.device.reset(); });
    control("POST", "/rules", {{"method", "POST"}, {"path", "/api/devices"}, {"status", 201}, {"raw", answer}});
    Status outcome = connect();
    ASSERT_FALSE(outcome) << answer;
    EXPECT_EQ(outcome.error(), "tunnel_failed") << answer;
  }
  // Without an id nothing is stored.
  app.with_session([](Session& s) { s.device.reset(); });
  control(
      "POST", "/rules",
      {{"method", "POST"},
       {"path", "/api/devices"},
       {"status", 201},
       {"raw",
        R"({"device":{"id":""},"config":"[Interface]\nAddress=198.51.100.2/32\n[Peer]\nPublicKey=BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\n"})"}});
  Status no_id = connect();
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "tunnel_failed");
  EXPECT_FALSE(app.session().device);
  // The helper never ran for any of these answers.
  EXPECT_TRUE(pkexec_log().empty());
}

TEST_F(Connect, UnauthorizedSignsOutWithItsEventsInOrder) {
  KV_NEEDS_NAMESPACE();
  // A token the fake service does not accept, saved so the sign-out's removal of the file can be
  // checked.
  App& app = make_app(Session{"not-a-token", kEmail, std::nullopt});
  save_session(app.session());
  Status outcome = connect();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "unauthorized");
  // Events arrive in order: connecting, off with the error, off cleared by the sign-out, then
  // signed-out.
  EXPECT_EQ(shell().events(),
            (std::vector<Event>{tunnel(R"({"state":"connecting","error":null})"),
                                tunnel(R"({"state":"off","error":"unauthorized"})"),
                                tunnel(R"({"state":"off","error":null})"), Event{"signed-out", "null"}}));
  EXPECT_EQ(app.session(), Session{});
  EXPECT_FALSE(std::filesystem::exists(session_path()));
}

TEST_F(Connect, WithoutATokenNothingIsAsked) {
  KV_NEEDS_NAMESPACE();
  make_app(Session{});
  Status outcome = connect();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "unauthorized");
  // With no token no request is made, yet the flow still ends in a sign-out.
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(shell().events().back(), (Event{"signed-out", "null"}));
}

TEST_F(Connect, AWorkingCopyOfAnEndedSignInIsNotSaved) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  App& app = signed_in_app();
  // The registration answer comes late, and it is a good one, so the flow
  // goes on to save it; meanwhile the user signs out.
  const char* registered =
      R"({"device":{"id":5},"config":"[Interface]\nAddress = 198.51.100.5/32\n[Peer]\n)"
      R"(PublicKey = BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=\nEndpoint = 192.0.2.7:51820\n"})";
  // The hold action keeps the registration answer back until /release-held.
  control("POST", "/rules",
          {{"method", "POST"}, {"path", "/api/devices"}, {"action", "hold"}, {"status", 201}, {"raw", registered}});
  TaskHandle connecting = runtime_->spawn([&app]() -> Task<void> {
    auto pending = run_connect(app);
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer misses the coroutine frame set-up
    (void)co_await std::move(pending);
  });
  // Waits until the registration request has reached the service, so the sign-out happens while
  // its answer is held.
  ASSERT_TRUE(wait_until([] { return !requests("/api/devices").empty(); }));
  await_void([&app] { return sign_out_local(app); });
  control("DELETE", "/rules");
  control("POST", "/release-held");
  ASSERT_TRUE(connecting.wait_blocking(30s));
  EXPECT_EQ(requests("/api/connections"), (std::vector<std::string>{"GET /api/connections?device=5"}))
      << "the registration did not get through";
  // The late registration did not bring the session back: no file and an empty session.
  EXPECT_FALSE(std::filesystem::exists(session_path()));
  EXPECT_EQ(app.session(), Session{});
}

TEST_F(Connect, EndpointsResolveToOneSocketAddress) {
  KV_NEEDS_NAMESPACE();  // the namespace's own hosts file, and no resolver to reach
  // Literal addresses pass unchanged; a host name needs a decimal port in range, and one that does
  // not resolve gives nullopt.
  EXPECT_EQ(resolve_endpoint("203.0.113.7:51820"), "203.0.113.7:51820");
  EXPECT_EQ(resolve_endpoint("[2001:db8::1]:51820"), "[2001:db8::1]:51820");
  EXPECT_EQ(resolve_endpoint("localhost"), std::nullopt);  // no port
  for (const char* no_port : {"localhost:", "localhost:http", "localhost:5182O", "localhost:65536", "localhost:-1"}) {
    EXPECT_EQ(resolve_endpoint(no_port), std::nullopt) << no_port;
  }
  EXPECT_EQ(resolve_endpoint("host.invalid:51820"), std::nullopt);
  EXPECT_EQ(resolve_endpoint("localhost:51820"), "127.0.0.1:51820");  // the IPv4 one first
  EXPECT_EQ(resolve_endpoint("ip6-localhost:7"), "[::1]:7");
}

TEST_F(Connect, EveryTextTheHelperReadsAsASocketAddressIsUsedUnchanged) {
  KV_NEEDS_NAMESPACE();  // a text taken for a host name would reach the resolver
  // Leading zeros in ports and IPv6 zone indexes are kept as written rather than normalised.
  for (const std::string text : {"203.0.113.7:051820", "[fe80::1%3]:51820", "[2001:db8::1%4294967295]:0051820"}) {
    EXPECT_EQ(resolve_endpoint(text), text);
  }
}

}  // namespace
}  // namespace kv::testing
