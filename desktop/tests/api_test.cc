// The command `api`, api_request, release_connection and the sign-outs,
// through the real HTTP client against the fake service over real TLS (see
// netns_harness.h).

#include "api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "netns_harness.h"
#include "session.h"
#include "sign_out.h"

namespace kv {
// Sits in kv beside ApiReply so gtest finds it by argument-dependent lookup; a failed comparison
// of replies then prints the reply's JSON rather than a dump of its bytes.
void PrintTo(const ApiReply& reply, std::ostream* os) { *os << api_reply_json(reply); }
}  // namespace kv

namespace {

using kv::ApiReply;
using kv::Device;
using kv::Session;
using kvtest::control;
using kvtest::header;
using kvtest::json;
using kvtest::recorded;
using Clock = std::chrono::steady_clock;

// The host part of the service's base URL; requests are checked to carry it as their Host header,
// and main hands it to the harness.
const std::string kHost = kvtest::host_of(kv::api_base_url());
const std::string kEmail = "user@example.test";
const std::string kPassword = "correct horse";

// Only the id varies, so two calls with the same id give equal devices and whole sessions can be
// compared with ==.
Device device(std::string id) {
  return Device{std::move(id), "cHJpdmF0ZQ==", "10.66.0.2/32", std::nullopt, "cGVlcg==", "gw.example.test:51820"};
}

// Sorted, so the comparisons hold whatever order the client sent the headers in.
std::vector<std::string> sorted_header_names(const json& request) {
  std::vector<std::string> names = kvtest::header_names(request);
  std::sort(names.begin(), names.end());
  return names;
}

// Each test starts with one account holding a balance, and a fresh App bound to the fake shell and
// the runtime.
class ApiTest : public kvtest::NetnsTest {
 protected:
  void SetUp() override {
    kvtest::NetnsTest::SetUp();
    // When the base SetUp skipped or failed, nothing more is set up and app_ stays null.
    if (IsSkipped() || HasFatalFailure()) return;
    kvtest::add_account(kEmail, kPassword, {{"balance_bytes", 5000000000}});
    app_ = std::make_unique<kv::App>(shell_, runtime_);
  }

  // The App is destroyed before the runtime stops, the reverse of their construction order.
  void TearDown() override {
    app_.reset();
    runtime_.shutdown();
  }

  // Replaces the saved session, in memory and on disk.
  void store(Session s) {
    // Both steps happen inside with_session, so the session in memory and the file agree when
    // store returns.
    app_->with_session([&](Session& live) {
      live = std::move(s);
      kv::save_session(live);
    });
  }

  // Runs api_command as a task on the runtime and returns its result; the lambda takes the
  // arguments by reference, which holds because run_task gives back the finished result.
  kv::CodeResult<ApiReply> api(std::string method, std::string path, std::optional<json> body = std::nullopt) {
    return kvtest::run_task(runtime_, [&] { return kv::api_command(*app_, method, path, body); });
  }

  // A transport failure becomes a test failure with its error text and a default ApiReply, so the
  // caller's own comparison then fails too.
  ApiReply reply(std::string method, std::string path, std::optional<json> body = std::nullopt) {
    auto r = api(std::move(method), std::move(path), std::move(body));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : ApiReply{};
  }

  Session session() { return app_->session(); }

  kv::testing::FakeShell shell_;
  kv::Runtime runtime_{2, 8};
  std::unique_ptr<kv::App> app_;
};

// What a refused method or path gives, without any request reaching the service.
const ApiReply kBadRequest{400, json{{"error", "bad_request"}}};

// Every case must give bad_request while the fake records no request, so the token never leaves;
// the session stays, since a refusal is no 401.
TEST_F(ApiTest, RefusedMethodsAndPathsSendNothing) {
  const std::string token = kvtest::add_session(kEmail);
  store(Session{token, kEmail, std::nullopt});
  struct Case {
    std::string method;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"PATCH", "/api/me"},
      {"HEAD", "/api/me"},
      {"", "/api/me"},
      {"GET ", "/api/me"},
      {"gEt\n", "/api/me"},
      {"GET", "/api"},
      {"GET", "/API/me"},
      {"GET", "api/me"},
      {"GET", "https://evil.example/api/"},
      {"GET", "/api/x/../y"},
      {"GET", "/api//me"},
      {"GET", "/api/me#x"},
      {"GET", "/api/usage?days= 7"},
      {"GET", "/api/me\xC2\xA0"},       // no-break space
      {"GET", "/api/me\xE2\x80\xA8x"},  // line separator
      {"GET", "/api/me\tx"},
      // Encoded dot segments and slashes, a backslash, control characters:
      // each could lead a path-normalising server out of /api/ with the token.
      {"GET", "/api/%2e%2e/admin"},
      {"GET", "/api/%2E./admin"},
      {"GET", "/api/.%2E/admin"},
      {"GET", "/api/x%2fy"},
      {"GET", "/api/x%2F..%2Fy"},
      {"GET", "/api/..\\admin"},
      {"GET", "/api\\..\\admin"},
      {"GET", "/api/me\\"},
      {"GET", std::string("/api/me\0x", 9)},
      {"GET", "/api/me\x7F"},
      {"GET", "/api/me\xC2\x85"},  // next line (C1 control and white space)
      {"GET", "/api/me\xC2\x9B"},  // C1 control
      {"GET", "/api/me\xFF"},      // not UTF-8
      // Malformed escapes: some servers read "%" as itself, others "%u0031"
      // as another kind of escape.
      {"GET", "/api/orders/%E0%A4%A"},
      {"DELETE", "/api/sessions/%zz"},
      {"DELETE", "/api/sessions/%u0031"},
      {"GET", "/api/orders/1%"},
  };
  // A body is given each time to show that it does not make a refused request go out.
  for (const auto& c : cases) {
    EXPECT_EQ(reply(c.method, c.path, json{{"a", 1}}), kBadRequest) << c.method << " " << c.path;
  }
  EXPECT_EQ(recorded().size(), 0u);
  EXPECT_EQ(session().token, token);
}

TEST_F(ApiTest, OtherSpellingsOfTheSignInPathsAreRefused) {
  // A page that asks for the app's sign-in answer under another spelling of
  // the path: were it sent, the token would come back to the page.
  const std::string token = kvtest::add_session(kEmail);
  store(Session{token, kEmail, std::nullopt});
  // The body of a real sign-in; were any spelling let through as a sign-in, the service would
  // answer it with a token.
  const json body{{"email", kEmail}, {"password", kPassword}, {"client", "app"}};
  const char* const spellings[] = {
      // dot segments, which the HTTP client or the service removes
      "/api/./auth/password",
      "/api/auth/./password",
      "/api/auth/password/.",
      "/api/./auth/password?lang=en",
      "/api/auth/%2E/password",
      "/api/auth/%2e/password",
      "/api/auth/x/%2E%2E/password",
      "/api/auth/x/.%2e/password",
      // escapes of unreserved characters, and double escapes
      "/api/auth/p%61ssword",
      "/api/%61uth/password",
      "/api/auth/signup/verif%79",
      "/api/auth/%2570assword",
      "/api/auth/password%252F",
      // escapes that are no UTF-8: overlong dots and slashes
      "/api/auth/%C0%AE/password",
      "/api/auth%C0%AFpassword",
      "/api/auth/%E0%80%AE/password",
      // look-alikes of "." and "/" outside ASCII, raw and escaped
      "/api/auth\xEF\xBC\x8Fpassword",    // fullwidth solidus
      "/api/auth/\xEF\xBC\x8E/password",  // fullwidth full stop
      "/api/auth/\xE2\x80\xA4/password",  // one dot leader
      "/api/auth\xE2\x81\x84password",    // fraction slash
      "/api/auth\xE2\x88\x95password",    // division slash
      "/api/auth%EF%BC%8Fpassword",
      // malformed escapes
      "/api/auth/password%",
      "/api/auth/password%2",
      "/api/auth/passwor%u0064",
      "/api/auth/%zz/password",
      // what a server that ignores case or a trailing "/" routes there
      "/api/auth/password/",
      "/api/auth/Password",
      "/api/AUTH/password",
      "/api/auth/signup/verify/",
      "/api/auth/reset/CONFIRM?lang=en",
  };
  for (const char* path : spellings) {
    const auto r = api("POST", path, body);
    ASSERT_TRUE(r.ok()) << path;
    // Checked apart from the equality below, so a failure names the leak and prints the whole
    // reply.
    EXPECT_FALSE(r.value().data.contains("token")) << path << ": " << kv::api_reply_json(r.value());
    EXPECT_EQ(r.value(), kBadRequest) << path;
  }
  EXPECT_EQ(recorded().size(), 0u);
  EXPECT_EQ(session().token, token);
}

// Runs without the fake service: api_path_allowed alone decides, and it must pass escapes such as
// %2B, %40, %20, %3A, %3F and %25 while refusing the spellings above.
TEST(ApiPath, WhatThePageSendsStillPasses) {
  // Shaped as the page builds them; ids and values through encodeURIComponent.
  const char* const paths[] = {
      "/api/me",
      "/api/auth/password",
      "/api/auth/signup/verify",
      "/api/auth/reset/confirm?lang=en",
      "/api/connections",
      "/api/connections?device=42",
      "/api/connections?device=a%2Bb%40c.example%20%C3%A9",  // "a+b@c.example é"
      "/api/connections/release",
      "/api/orders/ord_7-x~1.2/reference",
      "/api/orders/%3A1%3F/tx",
      "/api/orders/50%25",
      "/api/sessions/s12",
      "/api/usage/detail?days=30",
      "/api/usage?days=7&x=%25zz",
      "/api/auth/password/x",
  };
  for (const char* path : paths) EXPECT_TRUE(kv::api_path_allowed(path)) << path;
}

// The last case shows the method is upper-cased by Unicode rules and not by ASCII alone: the long
// s becomes S, so the method sent is POST.
TEST_F(ApiTest, MethodIsUpperCasedBeforeItIsSent) {
  const std::pair<const char*, const char*> cases[] = {
      {"get", "GET"},       {"Post", "POST"},        {"pUt", "PUT"},
      {"dElEtE", "DELETE"}, {"po\xC5\xBFt", "POST"},  // long s upper-cases to S
  };
  for (const auto& [given, sent] : cases) {
    // The fake's record is emptied each round, so exactly one request is seen per case.
    ASSERT_EQ(control("DELETE", "/requests").status, 200);
    (void)reply(given, "/api/nothing");
    json reqs = recorded();
    ASSERT_EQ(reqs.size(), 1u) << given;
    EXPECT_EQ(reqs[0]["method"], sent) << given;
  }
}

TEST_F(ApiTest, OrdinaryRequestsCarryExactlyTheServiceHeaders) {
  const std::string token = kvtest::add_session(kEmail);
  store(Session{token, kEmail, std::nullopt});

  EXPECT_EQ(reply("GET", "/api/me").status, 200);
  EXPECT_EQ(reply("PUT", "/api/address", json{{"mode", "sticky"}}), (ApiReply{200, json{{"mode", "sticky"}}}));
  EXPECT_EQ(reply("POST", "/api/address/new").status, 200);
  EXPECT_EQ(reply("GET", "/api/usage?days=7", json{{"x", true}}).status, 200);

  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 4u);
  const std::string bearer = "Bearer " + token;

  // A GET without a body carries just these four: no content-length, content-type or
  // x-requested-with.
  EXPECT_EQ(sorted_header_names(reqs[0]), (std::vector<std::string>{"accept", "authorization", "host", "user-agent"}));
  EXPECT_EQ(header(reqs[0], "accept"), "application/json");
  EXPECT_EQ(header(reqs[0], "authorization"), bearer);
  EXPECT_EQ(header(reqs[0], "host"), kHost);

  // A write with a body adds its length, the JSON content type and x-requested-with, whose value
  // is checked next.
  EXPECT_EQ(sorted_header_names(reqs[1]),
            (std::vector<std::string>{"accept", "authorization", "content-length", "content-type", "host", "user-agent",
                                      "x-requested-with"}));
  EXPECT_EQ(header(reqs[1], "content-type"), "application/json");
  EXPECT_EQ(header(reqs[1], "x-requested-with"), "kv");
  EXPECT_EQ(json::parse(reqs[1]["body"].get<std::string>()), json({{"mode", "sticky"}}));

  // A write without a body: no content type of its own.
  EXPECT_EQ(sorted_header_names(reqs[2]), (std::vector<std::string>{"accept", "authorization", "content-length", "host",
                                                                    "user-agent", "x-requested-with"}));
  EXPECT_EQ(reqs[2]["body"], "");

  // A GET with a body sends it, and the query is kept.
  EXPECT_EQ(reqs[3]["method"], "GET");
  EXPECT_EQ(reqs[3]["path"], "/api/usage?days=7");
  EXPECT_EQ(json::parse(reqs[3]["body"].get<std::string>()), json({{"x", true}}));
  // x-requested-with goes with the write methods, not with a body: this GET has a body and still
  // lacks it.
  EXPECT_FALSE(header(reqs[3], "x-requested-with"));
}

TEST_F(ApiTest, SignInTakesTheTokenAndKeepsTheDeviceOfTheSameAccount) {
  const std::string old_token = kvtest::add_session(kEmail);
  store(Session{old_token, kEmail, device("17")});

  // The page sends a lower-case method and client web; the request goes out as POST with client
  // app and without the stored token.
  ApiReply r = reply("post", "/api/auth/password", json{{"email", kEmail}, {"password", kPassword}, {"client", "web"}});
  // The page gets only the email; the token the service answered with goes into the session and
  // never into the reply.
  EXPECT_EQ(r, (ApiReply{200, json{{"email", kEmail}}}));

  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(header(reqs[0], "authorization"));
  EXPECT_EQ(json::parse(reqs[0]["body"].get<std::string>()),
            json({{"email", kEmail}, {"password", kPassword}, {"client", "app"}}));

  // The new token is the fake's newest app session for the account.
  json sessions = control("GET", "/state").body["sessions"];
  // Two sessions at the fake: the one added first and the one this sign-in made.
  ASSERT_EQ(sessions.size(), 2u);
  const std::string new_token = sessions[1]["token"];
  EXPECT_NE(new_token, old_token);
  // The same account signed in, so device 17 is kept next to the new token, in memory and on disk
  // alike.
  const Session expected{new_token, kEmail, device("17")};
  EXPECT_EQ(session(), expected);
  EXPECT_EQ(kv::load_session(), expected);
}

TEST_F(ApiTest, SignInOfAnotherAccountForgetsTheDevice) {
  kvtest::add_account("other@example.test", kPassword);
  struct Case {
    std::optional<std::string> stored_email;
    json answer;
    Session expected;
  };
  // The device survives only when the answer's email equals the stored one, absent counting as
  // equal to absent; an email that is no text counts as absent, as in the last case.
  const Case cases[] = {
      {kEmail, {{"token", "t2"}, {"email", "other@example.test"}}, {"t2", "other@example.test", std::nullopt}},
      {kEmail, {{"token", "t3"}}, {"t3", std::nullopt, std::nullopt}},
      {std::nullopt, {{"token", "t4"}, {"email", kEmail}}, {"t4", kEmail, std::nullopt}},
      {std::nullopt, {{"token", "t5"}, {"email", 7}}, {"t5", std::nullopt, device("9")}},
  };
  for (const auto& c : cases) {
    store(Session{"t1", c.stored_email, device("9")});
    // The rule makes the fake answer this path with the case's body, so the token comes from the
    // rule and not from a real sign-in.
    kvtest::add_rule({{"path", "/api/auth/reset/confirm"}, {"status", 200}, {"json", c.answer}});
    // The reset confirmation counts as a sign-in path, and its query goes out with it.
    ApiReply r = reply("POST", "/api/auth/reset/confirm?lang=en", json{{"email", "x"}});
    EXPECT_EQ(r.status, 200);
    // The page sees the email the session now holds, or null where the answer had no text email.
    EXPECT_EQ(r.data, json({{"email", c.expected.email ? json(*c.expected.email) : json(nullptr)}}));
    EXPECT_EQ(session(), c.expected) << c.answer.dump();
  }
  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["path"], "/api/auth/reset/confirm?lang=en");
  // Sign-in paths never carry the old token, even with a session stored.
  for (const auto& req : reqs) EXPECT_FALSE(header(req, "authorization"));
}

TEST_F(ApiTest, SignInBodiesThatAreNoObjectsGoUnchanged) {
  store(Session{"t1", kEmail, std::nullopt});
  // With no object there is no client field to set, so the body goes out as given: nothing at all
  // for an absent or null body.
  const std::pair<std::optional<json>, std::string> cases[] = {
      {std::nullopt, ""}, {json(nullptr), ""}, {json::array({1, 2}), "[1,2]"}, {json("x"), "\"x\""}};
  for (const auto& [body, sent] : cases) {
    ASSERT_EQ(control("DELETE", "/requests").status, 200);
    EXPECT_EQ(reply("POST", "/api/auth/signup/verify", body).status, 400);
    json reqs = recorded();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0]["body"], sent);
    EXPECT_FALSE(header(reqs[0], "authorization"));
  }
  EXPECT_EQ(session().token, "t1");  // refusals of a sign-in sign nobody out
}

TEST_F(ApiTest, SignInAnswerWithoutATextTokenIsAServerError) {
  const Session before{"t1", kEmail, device("3")};
  store(before);
  // Each answer has a success status but no text token, so the page gets 502 server and nothing of
  // the service's body.
  for (json answer : {json{{"token", 5}, {"email", kEmail}}, json{{"email", kEmail}}, json::array()}) {
    kvtest::add_rule({{"path", "/api/auth/password"}, {"status", 201}, {"json", answer}});
    EXPECT_EQ(reply("POST", "/api/auth/password", json::object()), (ApiReply{502, json{{"error", "server"}}}));
  }
  // A refusal by the service passes through as it came; no token went with it, so nobody is signed
  // out.
  kvtest::add_rule({{"path", "/api/auth/password"}, {"status", 401}, {"json", {{"error", "unauthorized"}}}});
  EXPECT_EQ(reply("POST", "/api/auth/password", json::object()), (ApiReply{401, json{{"error", "unauthorized"}}}));
  EXPECT_EQ(session(), before);
  EXPECT_EQ(kv::load_session(), before);
  // No event reached the shell, so the page heard of no sign-out.
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(ApiTest, NeighboursOfTheSignInPathsAreOrdinaryRequests) {
  store(Session{"t1", kEmail, std::nullopt});
  // Near misses of the sign-in paths go out as ordinary requests: with the bearer token, the body
  // unchanged, and the answer's token handed to the page and not taken.
  for (const char* path : {"/api/auth/signup", "/api/auth/reset", "/api/auth/password/x", "/api/auth/logout?x=1"}) {
    kvtest::add_rule({{"path", path}, {"status", 200}, {"json", {{"token", "stolen"}}}});
    EXPECT_EQ(reply("POST", path, json{{"email", kEmail}}), (ApiReply{200, json{{"token", "stolen"}}})) << path;
  }
  for (const auto& req : recorded()) {
    EXPECT_EQ(header(req, "authorization"), "Bearer t1") << req["path"];
    EXPECT_EQ(json::parse(req["body"].get<std::string>()), json({{"email", kEmail}})) << req["path"];
  }
  EXPECT_EQ(session().token, "t1");
}

TEST_F(ApiTest, UnauthorizedWithTheTokenSignsOutLocally) {
  store(Session{"revoked", kEmail, device("4")});
  ASSERT_TRUE(std::filesystem::exists(session_file()));

  EXPECT_EQ(reply("GET", "/api/me"), (ApiReply{401, json{{"error", "unauthorized"}}}));
  EXPECT_EQ(session(), Session{});
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  // A local sign-out clears the session, removes the file and tells the page with one signed-out
  // event whose payload is null.
  EXPECT_EQ(shell_.events(), (std::vector<kv::testing::FakeShell::Event>{{"signed-out", "null"}}));
  EXPECT_EQ(recorded().size(), 1u);  // no sign-out requests of its own

  // Signed out now, a further 401 has no token to refuse: nothing happens.
  EXPECT_EQ(reply("GET", "/api/me").status, 401);
  EXPECT_EQ(shell_.events().size(), 1u);
}

TEST_F(ApiTest, LateUnauthorizedForAnEarlierSignInLeavesTheNewOneAlone) {
  store(Session{"old", kEmail, std::nullopt});
  // hold keeps the answer back until /release-held, so the session can be replaced while the
  // request waits at the service.
  kvtest::add_rule({{"path", "/api/me"}, {"action", "hold"}, {"status", 401}, {"json", {{"error", "unauthorized"}}}});
  std::optional<kv::Result<ApiReply>> result;
  // Run as a task so that the test thread can act meanwhile; result is written by the task and
  // read only after wait_blocking has returned.
  kv::TaskHandle task = runtime_.spawn([&]() -> kv::Task<void> {
    auto task = kv::api_command(*app_, "GET", "/api/me", std::nullopt);
    result.emplace(co_await std::move(task));
  });
  // Once the request is at the service, the user signs in anew.
  for (int i = 0; i < 500 && recorded().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // After at most 500 polls of 10 ms, about 5 s, the held request must be on record before the
  // session is swapped.
  ASSERT_EQ(recorded().size(), 1u);
  const Session newer{"new", kEmail, device("8")};
  store(newer);
  ASSERT_EQ(control("POST", "/release-held").status, 200);
  ASSERT_TRUE(task.wait_blocking(std::chrono::seconds(30)));

  ASSERT_TRUE(result && result->ok());
  EXPECT_EQ(result->value().status, 401);
  // The 401 answered the token old; the sign-out it triggers compares with the token now saved and
  // leaves the newer session untouched.
  EXPECT_EQ(session(), newer);
  EXPECT_EQ(kv::load_session(), newer);
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(ApiTest, EmailIsRefreshedOnlyFromExactlyOkAnswersOfTheTwoRequests) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    json answer;
    std::optional<std::string> expected;
  };
  // Only an answer with status exactly 200 and a text email, to GET /api/me with any query or to
  // POST /api/me/email/verify, replaces the stored email.
  const Case cases[] = {
      {"GET", "/api/me?fresh=1", 200, {{"email", "new@example.test"}}, "new@example.test"},
      {"POST", "/api/me/email/verify", 200, {{"email", "v@example.test"}}, "v@example.test"},
      {"GET", "/api/me", 203, {{"email", "new@example.test"}}, kEmail},
      {"GET", "/api/me", 200, {{"email", 5}}, kEmail},
      {"GET", "/api/me", 200, json::array({"new@example.test"}), kEmail},
      {"POST", "/api/me", 200, {{"email", "new@example.test"}}, kEmail},
      {"GET", "/api/me/email/verify", 200, {{"email", "new@example.test"}}, kEmail},
      {"GET", "/api/me/x", 200, {{"email", "new@example.test"}}, kEmail},
  };
  for (const auto& c : cases) {
    store(Session{"t1", kEmail, device("2")});
    kvtest::add_rule({{"method", c.method}, {"path", c.path}, {"status", c.status}, {"json", c.answer}});
    // The reply passes through unchanged in every case; only what the session holds differs.
    EXPECT_EQ(reply(c.method, c.path), (ApiReply{static_cast<std::uint16_t>(c.status), c.answer}));
    const Session expected{"t1", c.expected, device("2")};
    EXPECT_EQ(session(), expected) << c.method << " " << c.path << " " << c.status;
    EXPECT_EQ(kv::load_session(), expected) << c.method << " " << c.path;
  }
}

TEST_F(ApiTest, EmailRefreshNeedsTheTokenThatWentWithTheRequest) {
  // Nobody signed in: the answer's address is not taken.
  store(Session{std::nullopt, std::nullopt, device("2")});
  // No token went out with this request, so the address in its answer is not taken.
  kvtest::add_rule({{"path", "/api/me"}, {"status", 200}, {"json", {{"email", "a@example.test"}}}});
  EXPECT_EQ(reply("GET", "/api/me").status, 200);
  EXPECT_EQ(session().email, std::nullopt);

  // Another sign-in while the request was on its way.
  store(Session{"old", kEmail, std::nullopt});
  kvtest::add_rule({{"path", "/api/me"}, {"action", "hold"}, {"status", 200}, {"json", {{"email", "a@example.test"}}}});
  kv::TaskHandle task = runtime_.spawn([&]() -> kv::Task<void> {
    auto task = kv::api_command(*app_, "GET", "/api/me", std::nullopt);
    (void)co_await std::move(task);
  });
  // Waits for the second request on record, the first being the GET above; the newer sign-in then
  // comes while this one is held.
  for (int i = 0; i < 500 && recorded().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Session newer{"new", "b@example.test", std::nullopt};
  store(newer);
  ASSERT_EQ(control("POST", "/release-held").status, 200);
  ASSERT_TRUE(task.wait_blocking(std::chrono::seconds(30)));
  // The answer's address went with the token old, so the newer session keeps both its token and
  // its address.
  EXPECT_EQ(session(), newer);
}

// [[...[]...]] with `depth` arrays around the innermost empty one.
json nested_arrays(int depth) {
  json value = json::array();
  // Depth 511 gives 512 arrays in all, the innermost included, which matches the 512 brackets of
  // the deepest case that is still read.
  for (int i = 0; i < depth; ++i) value = json::array({std::move(value)});
  return value;
}

TEST_F(ApiTest, AnswerBodiesBecomeDataOrNull) {
  struct Case {
    std::string raw_base64;  // the body's bytes
    json data;
  };
  // Base64 with padding, so a rule can carry bodies with NUL bytes and invalid UTF-8, which a JSON
  // text could not hold as they are.
  auto b64 = [](std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each three bytes become four characters, 24 bits cut into four 6-bit indexes; for 4 bytes
    // the loop takes bytes 0 to 2 and leaves one byte, which gives two characters and two pads.
    for (; i + 2 < bytes.size(); i += 3) {
      unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
      out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    if (bytes.size() - i == 1) {
      unsigned v = (unsigned char)bytes[i] << 16;
      out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
      unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
      out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
  };
  // A body that is not exactly one JSON value, Unicode white space allowed around it, becomes
  // null; 512 levels of nesting are read and 513 give null.
  const std::pair<std::string, json> cases[] = {
      {"", nullptr},
      {" \r\n\t ", nullptr},
      {"not json", nullptr},
      {"{\"a\":1} trailing", nullptr},
      {"123", 123},
      {" \n[1, {\"b\": null}]\n", json::array({1, json{{"b", nullptr}}})},
      {"\xC2\xA0\xE3\x80\x80{\"a\":1}\xE2\x80\xA9", json{{"a", 1}}},  // Unicode white space around
      {"\xEF\xBB\xBF{}", nullptr},                                    // a byte order mark is no white space
      {"\"a\xFF\xC3\"", "a\xEF\xBF\xBD\xEF\xBF\xBD"},                 // invalid UTF-8 read as U+FFFD
      {std::string("{\"x\":1}\0junk", 12), nullptr},                  // a raw NUL byte is no JSON
      {std::string("{\"x\":1}\0", 8), nullptr},
      {std::string("\0", 1), nullptr},
      {std::string("\"a\0b\"", 5), nullptr},
      // Nesting: as deep as the reader takes, and far deeper (which would
      // overflow the stack when the reply is copied or written).
      {std::string(512, '[') + std::string(512, ']'), nested_arrays(511)},
      {"[\"\\\"" + std::string(600, '[') + "\"]", json::array({"\"" + std::string(600, '[')})},  // in a text
      {std::string(513, '[') + std::string(513, ']'), nullptr},
      {std::string(200000, '[') + std::string(200000, ']'), nullptr},
  };
  // The body is cut to 80 bytes in the message, so the 200000-bracket case does not flood the
  // output.
  for (const auto& [raw, data] : cases) {
    kvtest::add_rule({{"path", "/api/body"}, {"status", 200}, {"raw", b64(raw)}, {"raw_base64", true}});
    EXPECT_EQ(reply("GET", "/api/body"), (ApiReply{200, data})) << raw.substr(0, 80);
  }
}

TEST_F(ApiTest, AnswersOverTwoMebibytesAreUnreadable) {
  constexpr std::size_t kBound = 2 * 1024 * 1024;
  // Exactly `bytes` bytes: two quotes around bytes − 2 letters, so text_of(kBound) is 2097152
  // bytes, a valid JSON text at the bound itself.
  const auto text_of = [](std::size_t bytes) { return "\"" + std::string(bytes - 2, 'x') + "\""; };
  // Announced by Content-Length, and found out only by reading.
  for (bool chunked : {false, true}) {
    kvtest::add_rule({{"path", "/api/big"}, {"raw", text_of(kBound)}, {"chunked", chunked}});
    EXPECT_EQ(reply("GET", "/api/big"), (ApiReply{200, json(std::string(kBound - 2, 'x'))})) << chunked;

    // One byte past the bound fails as network, both when the length is announced and when only
    // the chunks reveal it.
    kvtest::add_rule({{"path", "/api/big"}, {"raw", text_of(kBound + 1)}, {"chunked", chunked}});
    auto over = api("GET", "/api/big");
    ASSERT_FALSE(over.ok()) << chunked;
    EXPECT_EQ(over.error(), "network");
  }
}

TEST_F(ApiTest, RedirectIsTheAnswer) {
  kvtest::add_rule({{"path", "/api/old"},
                    {"status", 302},
                    {"headers", {{"Location", "https://" + kHost + "/api/me"}}},
                    {"json", {{"moved", true}}}});
  // The redirect is not followed: the page gets the 302 with its own body, and only one request is
  // recorded.
  EXPECT_EQ(reply("GET", "/api/old"), (ApiReply{302, json{{"moved", true}}}));
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(ApiTest, TransportFailuresAreNetworkAndChangeNothing) {
  const Session before{"t1", kEmail, device("1")};
  store(before);
  kvtest::add_rule({{"path", "/api/me"}, {"action", "drop"}});
  // A 401 whose answer arrives cut off counts as a transport failure and signs nobody out.
  kvtest::add_rule({{"path", "/api/me"}, {"action", "truncate"}, {"status", 401}});
  kvtest::add_rule({{"path", "/api/auth/password"}, {"action", "drop"}});
  for (const char* path : {"/api/me", "/api/me", "/api/auth/password"}) {
    auto r = api("GET", path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "network");
  }
  EXPECT_EQ(session(), before);
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(ApiTest, StalledServiceIsGivenUpAfterTwentyFiveSeconds) {
  kvtest::add_rule({{"path", "/api/me"}, {"action", "stall"}});
  const auto start = Clock::now();
  auto r = api("GET", "/api/me");
  const auto took = Clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "network");
  // Between 24.5 s and 40 s: the request is given up near 25 s, neither early nor never.
  EXPECT_GE(took, std::chrono::milliseconds(24500));
  EXPECT_LT(took, std::chrono::seconds(40));
}

TEST_F(ApiTest, SignOutPathSignsOutAtTheServiceAndHere) {
  const std::string token = kvtest::add_session(kEmail);
  // An id that is not one plain path segment stays one when encoded.
  store(Session{token, kEmail, device("../../auth/x?y=1 #")});

  // The method and body the page gave are ignored: this path starts the full sign-out, whose reply
  // is 204 with null data.
  EXPECT_EQ(reply("GET", "/api/auth/logout", json{{"ignored", true}}), (ApiReply{204, nullptr}));
  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["method"], "DELETE");
  // / becomes %2F, ? %3F, = %3D, space %20 and # %23, while dots are left as they are, as no
  // segment here is made of dots alone.
  EXPECT_EQ(reqs[0]["path"], "/api/devices/..%2F..%2Fauth%2Fx%3Fy%3D1%20%23");
  EXPECT_EQ(reqs[1]["method"], "POST");
  EXPECT_EQ(reqs[1]["path"], "/api/auth/logout");
  for (const auto& req : reqs) {
    EXPECT_EQ(header(req, "authorization"), "Bearer " + token);
    EXPECT_EQ(header(req, "x-requested-with"), "kv");
    EXPECT_EQ(req["body"], "");
  }
  EXPECT_EQ(session(), Session{});
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  // Unlike the sign-out after a 401, this one sends no signed-out event to the page.
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_TRUE(control("GET", "/state").body["sessions"].empty());  // the service ended it too
}

TEST_F(ApiTest, FullSignOutSendsOnlyWhatTheSessionAllows) {
  // A device without a token: nothing is sent, the file goes.
  store(Session{std::nullopt, kEmail, device("5")});
  ASSERT_TRUE(std::filesystem::exists(session_file()));
  kvtest::run_task(runtime_, [&] { return kv::sign_out_full(*app_); });
  EXPECT_TRUE(recorded().empty());
  EXPECT_FALSE(std::filesystem::exists(session_file()));

  // A token without a device: only the sign-out; failures are ignored.
  store(Session{"t1", kEmail, std::nullopt});
  // The logout request is dropped, yet the session and its file are cleared all the same.
  kvtest::add_rule({{"path", "/api/auth/logout"}, {"action", "drop"}});
  kvtest::run_task(runtime_, [&] { return kv::sign_out_full(*app_); });
  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/api/auth/logout");
  EXPECT_EQ(session(), Session{});
  EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ApiTest, FullSignOutDeletesOnlyADeviceItCanNameInOneSegment) {
  // The HTTP client resolves dot segments: "/api/devices/.." would go out as
  // a DELETE of "/api/" with the token.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", std::nullopt},          {".", std::nullopt},         {"..", std::nullopt},
      {"...", "/api/devices/..."}, {"a.b", "/api/devices/a.b"}, {"../x", "/api/devices/..%2Fx"},
  };
  // Each round clears the record and stores a fresh session, since sign_out_full empties it; the
  // logout always goes last, after the DELETE where there is one.
  for (const auto& [id, deleted] : cases) {
    ASSERT_EQ(control("DELETE", "/requests").status, 200);
    store(Session{"t1", kEmail, device(id)});
    kvtest::run_task(runtime_, [&] { return kv::sign_out_full(*app_); });
    std::vector<std::string> paths;
    for (const auto& req : recorded()) paths.push_back(req["path"]);
    std::vector<std::string> expected;
    if (deleted) expected.push_back(*deleted);
    expected.push_back("/api/auth/logout");
    EXPECT_EQ(paths, expected) << "id \"" << id << "\"";
    EXPECT_EQ(session(), Session{});
  }
}

TEST_F(ApiTest, LocalSignOutEndsTheTunnelAndTheSessionAndTellsThePage) {
  store(Session{"t1", kEmail, device("6")});
  // Setting the state to on sends the first tunnel event, so the events below begin with it.
  kv::set_tunnel_state(*app_, kv::TunnelState::kOn, std::nullopt);
  const std::uint64_t generation = app_->connect_generation.load();

  kvtest::run_task(runtime_, [&] { return kv::sign_out_local(*app_); });
  EXPECT_EQ(app_->connect_generation.load(), generation + 1);  // a running connect is void now
  EXPECT_EQ(app_->tunnel_status(), kv::TunnelStatus{});
  EXPECT_EQ(session(), Session{});
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  using Event = kv::testing::FakeShell::Event;
  // The comparison is ordered: the tunnel is reported on, then off, and only then is the page told
  // of the sign-out.
  EXPECT_EQ(shell_.events(), (std::vector<Event>{{"tunnel", R"({"state":"on","error":null})"},
                                                 {"tunnel", R"({"state":"off","error":null})"},
                                                 {"signed-out", "null"}}));
  EXPECT_TRUE(recorded().empty());  // nothing is released or signed out at the service

  // For a token that is no longer the saved one, nothing happens at all.
  store(Session{"t2", kEmail, std::nullopt});
  // The second argument names the token the sign-out was meant for; as t2 is saved now,
  // generation, session and events all stay as they were.
  kvtest::run_task(runtime_, [&] { return kv::sign_out_local(*app_, "t1"); });
  EXPECT_EQ(app_->connect_generation.load(), generation + 1);
  EXPECT_EQ(session().token, "t2");
  EXPECT_EQ(shell_.events().size(), 3u);
}

TEST_F(ApiTest, ReleasePostsTheKeyAndWaitsOnlyForTheHeaders) {
  kvtest::add_rule({{"path", "/api/connections/release"}, {"action", "stall_body"}});
  const auto start = Clock::now();
  // The time-out is 15 s, yet the call must end within 10 s: the fake sends the headers and holds
  // the body, and the release returns once the headers arrive.
  kvtest::run_task(runtime_, [&] { return kv::release_connection(runtime_, "t1", "7/x", 15); });
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  json reqs = recorded();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  // The key is the device id after device:, its slash kept as it is since it travels in the body,
  // not in the path.
  EXPECT_EQ(json::parse(reqs[0]["body"].get<std::string>()), json({{"key", "device:7/x"}}));
  EXPECT_EQ(sorted_header_names(reqs[0]),
            (std::vector<std::string>{"accept", "authorization", "content-length", "content-type", "host", "user-agent",
                                      "x-requested-with"}));
  EXPECT_EQ(header(reqs[0], "authorization"), "Bearer t1");

  // No answer at all: given up after the caller's time-out.
  kvtest::add_rule({{"path", "/api/connections/release"}, {"action", "stall"}});
  const auto again = Clock::now();
  kvtest::run_task(runtime_, [&] { return kv::release_connection(runtime_, "t1", "7", 2); });
  const auto took = Clock::now() - again;
  // Time-out 2 s: the lower bound shows the call waited, the upper one that it then gave up.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace

// Hands the service's host name to the harness's main, which runs the tests.
int main(int argc, char** argv) { return kvtest::netns_main(argc, argv, {kHost}); }
