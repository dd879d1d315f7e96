#include "lifecycle.h"

#include <gtest/gtest.h>

#include <future>

#include "connect.h"
#include "helper_turns.h"
#include "keys.h"
#include "netns_core_fixture.h"
#include "sign_out.h"
#include "tunnel_values/tunnel_values.h"
#include "window_events.h"

namespace kv::testing {
namespace {

const Event kConnecting = tunnel(R"({"state":"connecting","error":null})");
const Event kOn = tunnel(R"({"state":"on","error":null})");
const Event kOff = tunnel(R"({"state":"off","error":null})");

// While it lives, every `up` that the fake pkexec starts waits before the
// helper runs. Released at the latest when the test ends, so a failed test
// leaves no helper run behind for the run time's shutdown to wait for.
class HeldUp {
 public:
  HeldUp() { pkexec_set("hold_up", ""); }
  ~HeldUp() { release(); }
  HeldUp(const HeldUp&) = delete;
  HeldUp& operator=(const HeldUp&) = delete;
  void release() {
    std::error_code ignored;
    std::filesystem::remove(pkexec_dir() / "hold_up", ignored);
  }
};

// Writes `value` to disable_ipv6 of the links made later and of every link
// but loopback.
void switch_ipv6(const std::string& value) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/sys/net/ipv6/conf")) {
    const std::string name = entry.path().filename();
    if (name != "all" && name != "lo") std::ofstream(entry.path() / "disable_ipv6") << value;
  }
}

class Lifecycle : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    turns_before_ = helper_turns().taken();
  }

  TaskHandle start_connect(App& app, const std::shared_ptr<std::optional<Status>>& out) {
    return runtime_->spawn([&app, out]() -> Task<void> {
      auto pending = run_connect(app);
      // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer misses the coroutine frame set-up
      out->emplace(co_await std::move(pending));
    });
  }
  // Starts a connect and waits until its `up` runs (held while a HeldUp
  // lives).
  TaskHandle start_held_connect(App& app, const std::shared_ptr<std::optional<Status>>& out) {
    TaskHandle handle = start_connect(app, out);
    EXPECT_TRUE(wait_until([&] { return up_started(); })) << "the first `up` did not start";
    return handle;
  }
  TaskHandle start_disconnect(App& app) {
    return runtime_->spawn([&app]() -> Task<void> {
      auto pending = disconnect_and_release(app);
      (void)co_await std::move(pending);
    });
  }
  void disconnect(App& app) { EXPECT_TRUE(start_disconnect(app).wait_blocking(60s)) << "the disconnect did not end"; }
  // Waits until `n` helper actions of this test have asked for the helper's
  // turn (each is then queued, whether or not its turn has come).
  ::testing::AssertionResult turns_taken(std::uint64_t n) {
    if (helper_turns().wait_taken(turns_before_ + n, 20s)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << helper_turns().taken() - turns_before_ << " of " << n
                                         << " helper actions asked for the turn";
  }
  static std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  bool up_started() { return count(pkexec_log(), "start up") > 0; }
  // The helper runs in order, without the helper's path: "start up",
  // "end up 0", ...
  static std::vector<std::string> helper_runs() {
    std::vector<std::string> runs;
    for (const std::string& line : pkexec_log()) {
      runs.push_back(line.rfind("start ", 0) == 0 ? line.substr(0, line.find(' ', 6)) : line);
    }
    return runs;
  }

  std::uint64_t turns_before_ = 0;
};

// While connect A's `up` runs, a disconnect and a newer connect B ask for
// the helper's turn, back to back; A's roll-back asks only after both, when
// A's `up` ends. Disconnect first: it takes A's tunnel down before B's `up`
// runs, and the roll-back leaves B's tunnel alone, so the state ends "on"
// with the tunnel really there. B first: the disconnect supersedes B while B
// waits, and B must not run its `up` (it would ask for authorisation again
// for a tunnel that nobody wants any more).
TEST_F(Lifecycle, ADisconnectAndANewerConnectBehindAnUpAreServedInTheirOrder) {
  KV_NEEDS_NAMESPACE();
  struct Case {
    const char* order;
    bool disconnect_first;
    TunnelStatus end;
    bool tunnel_up;
    std::vector<std::string> helper_runs;
  };
  const Case cases[] = {
      {"connect, disconnect, connect",
       true,
       {TunnelState::kOn, std::nullopt},
       true,
       {"start up", "end up 0", "start down", "end down 0", "start up", "end up 0"}},
      {"connect, connect, disconnect",
       false,
       {TunnelState::kOff, std::nullopt},
       false,
       {"start up", "end up 0", "start down", "end down 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    SetUp();
    App& app = signed_in_app();
    HeldUp held;
    auto first = std::make_shared<std::optional<Status>>();
    auto second = std::make_shared<std::optional<Status>>();
    TaskHandle a = start_held_connect(app, first);
    TaskHandle d, b;
    if (c.disconnect_first) {
      d = start_disconnect(app);
      ASSERT_TRUE(turns_taken(2));
      b = start_connect(app, second);
    } else {
      b = start_connect(app, second);
      ASSERT_TRUE(turns_taken(2));
      d = start_disconnect(app);
    }
    ASSERT_TRUE(turns_taken(3));  // both wait behind A's `up`
    held.release();
    ASSERT_TRUE(a.wait_blocking(60s));
    ASSERT_TRUE(d.wait_blocking(60s));
    ASSERT_TRUE(b.wait_blocking(60s));
    ASSERT_TRUE(*first && **first);  // superseded: null for the page
    ASSERT_TRUE(*second && **second) << (**second ? "" : (*second)->error());
    EXPECT_EQ(app.tunnel_status(), c.end);
    EXPECT_EQ(interface_exists(), c.tunnel_up);
    EXPECT_EQ(helper_runs(), c.helper_runs);
    TearDown();
  }
}

// A newer attempt that brings no tunnel of its own up leaves the older
// attempt's tunnel standing, so that attempt's roll-back must still take it
// down: whether the newer one fails before its `up` or its `up` fails
// without touching anything (here the authorisation is refused).
TEST_F(Lifecycle, ANewerAttemptWithoutATunnelLeavesTheRollBackToTheOlder) {
  KV_NEEDS_NAMESPACE();
  struct Case {
    const char* newer;
    std::function<void()> make_it_fail;
    bool waits_for_the_turn;
    std::string code;
    std::vector<std::string> helper_runs;
  };
  const Case cases[] = {
      {"fails before its `up`",
       [] {
         control("POST", "/rules", {{"method", "GET"}, {"path", "/api/me"}, {"action", "drop"}});
       },
       false,
       "network",
       {"start up", "end up 0", "start down", "end down 0"}},
      // Read by each pkexec call when it starts: only the newer one's.
      {"is refused at its `up`",
       [] { pkexec_set("exit_up", "126"); },
       true,
       "helper_denied",
       {"start up", "end up 0", "start up", "end up 126", "start down", "end down 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newer);
    SetUp();
    App& app = signed_in_app();
    HeldUp held;
    auto first = std::make_shared<std::optional<Status>>();
    auto second = std::make_shared<std::optional<Status>>();
    TaskHandle a = start_held_connect(app, first);
    c.make_it_fail();
    TaskHandle b = start_connect(app, second);
    if (c.waits_for_the_turn) {
      ASSERT_TRUE(turns_taken(2));  // behind the first `up`
    } else {
      ASSERT_TRUE(b.wait_blocking(60s));
    }
    held.release();
    ASSERT_TRUE(a.wait_blocking(60s));
    ASSERT_TRUE(b.wait_blocking(60s));
    ASSERT_TRUE(*first && **first);  // superseded: null for the page
    ASSERT_TRUE(*second && !**second);
    EXPECT_EQ((*second)->error(), c.code);
    EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, c.code}));
    EXPECT_FALSE(interface_exists());
    EXPECT_EQ(helper_runs(), c.helper_runs);
    TearDown();
  }
}

TEST_F(Lifecycle, DisconnectDuringUpDiscardsTheAttemptAndReleasesTheSlot) {
  KV_NEEDS_NAMESPACE();
  App& app = signed_in_app();
  HeldUp held;
  auto outcome = std::make_shared<std::optional<Status>>();
  TaskHandle a = start_held_connect(app, outcome);
  TaskHandle d = start_disconnect(app);
  ASSERT_TRUE(turns_taken(2));
  held.release();
  ASSERT_TRUE(a.wait_blocking(60s));
  ASSERT_TRUE(d.wait_blocking(60s));
  ASSERT_TRUE(*outcome && **outcome);  // null for the page, whatever the helper did
  EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::nullopt}));
  EXPECT_FALSE(interface_exists());  // brought up, then taken down
  EXPECT_EQ(count(pkexec_log(), "start down"), 1u);
  EXPECT_EQ(shell().events(), (std::vector<Event>{kConnecting, kOff}));
  ASSERT_TRUE(wait_until([] { return !requests("/api/connections/release").empty(); }));
  json all = control("GET", "/requests");
  EXPECT_EQ(all.back()["body"], R"({"key":"device:1"})");
}

// A disconnect that runs wholly between two steps of a connect: right after
// the attempt is numbered, or after its flow has brought the tunnel up and
// before the outcome is applied. The disconnect wins either way: the state
// ends "off", as the disconnect set it, with no tunnel, and is not left at
// "connecting" or "on".
TEST_F(Lifecycle, ADisconnectBetweenTheStepsOfAConnectWins) {
  KV_NEEDS_NAMESPACE();
  struct Case {
    const char* between;
    ConnectSeam point;
    std::vector<std::string> helper_runs;
  };
  const Case cases[] = {
      {"the numbering and \"connecting\"", ConnectSeam::kNumbered, {}},
      {"the flow's end and \"on\"", ConnectSeam::kFlowEnded, {"start up", "end up 0", "start down", "end down 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    SetUp();
    pkexec_set("script", "");
    App& app = signed_in_app();
    connect_seam = [this, &app, point = c.point](ConnectSeam at) {
      if (at == point) disconnect(app);
    };
    Status outcome = await<Status>([&app] { return run_connect(app); });
    connect_seam = nullptr;
    EXPECT_TRUE(outcome) << outcome.error();  // superseded: null for the page
    EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::nullopt}));
    EXPECT_FALSE(interface_exists());
    EXPECT_EQ(shell().events(), (std::vector<Event>{kConnecting, kOff}));
    EXPECT_EQ(helper_runs(), c.helper_runs);
    TearDown();
  }
}

// While an `up` waits (here in the fake pkexec, as it would at the
// authorisation dialog), the disconnects behind it wait for their turns
// without a thread of the blocking pool: as many of them as the `up` leaves
// threads in the pool still leave the pool to the rest of the program's
// blocking work, here the request of an `api` command.
TEST_F(Lifecycle, DisconnectsQueuedBehindAnUpLeaveTheBlockingPoolFree) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  App& app = signed_in_app();
  HeldUp held;
  auto outcome = std::make_shared<std::optional<Status>>();
  TaskHandle a = start_held_connect(app, outcome);
  constexpr std::size_t kQueued = Runtime::kDefaultBlocking - 1;
  std::vector<TaskHandle> downs;
  for (std::size_t i = 0; i < kQueued; ++i) downs.push_back(runtime_->spawn([&app] { return disconnect_tunnel(app); }));
  ASSERT_TRUE(turns_taken(1 + kQueued));

  CommandAnswer me = call("api", {{"method", "GET"}, {"path", "/api/me"}}, 20s);
  EXPECT_TRUE(me.ok) << me.text();
  EXPECT_TRUE(me.text().starts_with(R"({"status":200,)")) << me.text();

  held.release();
  for (const TaskHandle& d : downs) ASSERT_TRUE(d.wait_blocking(60s));
  ASSERT_TRUE(a.wait_blocking(60s));
  EXPECT_FALSE(interface_exists());
  EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::nullopt}));
  EXPECT_EQ(helper_runs(), (std::vector<std::string>{"start up", "end up 0", "start down", "end down 0"}));
}

// The tear-down at exit, on the main thread, waits for its turn like any
// other helper run: while a connect's `up` is still running, a `down` at once
// would find nothing to remove, and the `up` would then leave its tunnel
// behind the program. The `up`'s turn reaches the exit also while every
// worker thread is held (a worker relabelling the tray waits for the main
// thread, which waits here).
TEST_F(Lifecycle, TheTearDownAtExitComesAfterTheUpInProgress) {
  KV_NEEDS_NAMESPACE();
  for (const bool workers_held : {false, true}) {
    SCOPED_TRACE(workers_held ? "every worker held" : "workers free");
    SetUp();
    App& app = signed_in_app();
    HeldUp held;
    auto outcome = std::make_shared<std::optional<Status>>();
    TaskHandle a = start_held_connect(app, outcome);
    std::promise<void> exited;
    std::shared_future<void> exit_done = exited.get_future().share();
    for (std::size_t i = 0; workers_held && i < Runtime::kDefaultWorkers; ++i) {
      runtime_->spawn([exit_done]() -> Task<void> {
        (void)exit_done.wait_for(30s);
        co_return;
      });
    }
    std::thread exiting([&app, &exited] {
      on_run_event(app, RunEventKind::kExit);
      exited.set_value();
    });
    EXPECT_TRUE(turns_taken(2));
    held.release();
    EXPECT_EQ(exit_done.wait_for(20s), std::future_status::ready) << "the exit waited for a worker";
    exiting.join();
    EXPECT_FALSE(interface_exists());
    EXPECT_EQ(helper_runs(), (std::vector<std::string>{"start up", "end up 0", "start down", "end down 0"}));
    ASSERT_TRUE(a.wait_blocking(60s));
    TearDown();
  }
}

// After the tear-down at exit no connect runs the helper's `up`: neither one
// that waited for the service while the exit came (its `up` would ask for
// the helper after the exit's `down` and leave a tunnel behind the program),
// nor one that starts after the exit handler has returned, before the
// process ends.
TEST_F(Lifecycle, NoConnectRunsItsUpAfterTheExitsTearDown) {
  KV_NEEDS_NAMESPACE();
  struct Case {
    const char* connect;
    bool started_before_the_exit;
  };
  const Case cases[] = {
      {"waits for the service when the exit comes", true},
      {"starts after the exit handler returned", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    SetUp();
    pkexec_set("script", "");
    App& app = signed_in_app();
    auto outcome = std::make_shared<std::optional<Status>>();
    TaskHandle a;
    if (c.started_before_the_exit) {
      control("POST", "/rules", {{"method", "GET"}, {"path_prefix", "/api/connections"}, {"action", "hold"}});
      a = start_connect(app, outcome);
      ASSERT_TRUE(wait_until([] { return !requests("/api/connections").empty(); }));
    }
    on_run_event(app, RunEventKind::kExit);
    if (c.started_before_the_exit) {
      control("POST", "/release-held");
    } else {
      a = start_connect(app, outcome);
    }
    ASSERT_TRUE(a.wait_blocking(60s));
    EXPECT_TRUE(pkexec_log().empty());
    EXPECT_FALSE(interface_exists());
    TearDown();
  }
}

// A newer attempt that fails before its `up` sets "off" with its error while
// the older attempt's `up` still runs. The exit then finds the state "off",
// but must still wait for the `up` and take its tunnel down before the
// program ends.
TEST_F(Lifecycle, TheExitTakesDownAnUpThatRunsWhileTheStateIsOff) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  App& app = signed_in_app();
  HeldUp held;
  auto first = std::make_shared<std::optional<Status>>();
  auto second = std::make_shared<std::optional<Status>>();
  TaskHandle a = start_held_connect(app, first);
  control("POST", "/rules", {{"method", "GET"}, {"path", "/api/me"}, {"action", "drop"}});
  TaskHandle b = start_connect(app, second);
  ASSERT_TRUE(b.wait_blocking(60s));
  ASSERT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::string("network")}));

  std::thread exiting([&app] { on_run_event(app, RunEventKind::kExit); });
  EXPECT_TRUE(turns_taken(2));
  held.release();
  exiting.join();
  EXPECT_EQ(helper_runs(), (std::vector<std::string>{"start up", "end up 0", "start down", "end down 0"}));
  EXPECT_FALSE(interface_exists());
  ASSERT_TRUE(a.wait_blocking(60s));
  EXPECT_FALSE(interface_exists());
}

// A connect asked for right after a disconnect takes the turn that the
// disconnect's tear-down passes on, and may bring its tunnel up and store
// "on" before the disconnect goes on: the disconnect's "off" must not land
// on top of it. A disconnect that nothing overtakes still ends "off".
TEST_F(Lifecycle, ADisconnectsOffDoesNotLandOverANewerConnectsOn) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  App& app = signed_in_app();
  ASSERT_TRUE(await<Status>([&app] { return run_connect(app); }));
  auto newer = std::make_shared<std::optional<Status>>();
  struct ClearSeam {
    ~ClearSeam() { disconnect_seam = nullptr; }
  } clear_seam;
  disconnect_seam = [this, &app, newer] {
    if (*newer) return;  // the second disconnect goes straight on
    EXPECT_TRUE(start_connect(app, newer).wait_blocking(60s)) << "the newer connect did not end";
  };
  disconnect(app);
  ASSERT_TRUE(*newer && **newer) << (**newer ? "" : (*newer)->error());
  EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOn, std::nullopt}));
  EXPECT_TRUE(app.connected_at_ms());
  EXPECT_TRUE(interface_exists());
  EXPECT_EQ(shell().events(), (std::vector<Event>{kConnecting, kOn, kConnecting, kOn}));

  disconnect(app);
  EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::nullopt}));
  EXPECT_FALSE(interface_exists());
  EXPECT_EQ(shell().events().back(), kOff);
  EXPECT_EQ(helper_runs(), (std::vector<std::string>{"start up", "end up 0", "start down", "end down 0", "start up",
                                                     "end up 0", "start down", "end down 0"}));
}

// The tray's "toggle" while a sign-out waits for the service's logout
// answer: the token is still stored, so a connect starts. Once the session
// is emptied it is superseded as by a disconnect, whether its tunnel is up
// by then or its `up` is still running: the sign-out leaves no tunnel, the
// state "off" and no token.
TEST_F(Lifecycle, ATrayConnectDuringASignOutLeavesNoTunnel) {
  KV_NEEDS_NAMESPACE();
  struct Case {
    const char* connect;
    bool up_held;
  };
  const Case cases[] = {
      {"is up before the logout is answered", false},
      {"is still bringing its tunnel up", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    SetUp();
    pkexec_set("script", "");
    App& app = signed_in_app();
    control("POST", "/rules", {{"method", "POST"}, {"path", "/api/auth/logout"}, {"action", "hold"}});
    TaskHandle signing_out = runtime_->spawn([&app] { return sign_out_full(app); });
    ASSERT_TRUE(wait_until([] { return !requests("/api/auth/logout").empty(); }));

    std::optional<HeldUp> held;
    if (c.up_held) held.emplace();
    TaskHandle toggling = runtime_->spawn([&app] { return tray_toggle(app); });
    if (c.up_held) {
      ASSERT_TRUE(wait_until([&] { return up_started(); }));
    } else {
      ASSERT_TRUE(toggling.wait_blocking(60s));
      ASSERT_EQ(app.tunnel_status().state, TunnelState::kOn);
    }
    control("POST", "/release-held");
    if (c.up_held) {
      // The sign-out's first disconnect, the connect's `up`, and the
      // disconnect once the session is empty, which waits behind the `up`.
      ASSERT_TRUE(turns_taken(3));
      held->release();
    }
    ASSERT_TRUE(signing_out.wait_blocking(60s));
    ASSERT_TRUE(toggling.wait_blocking(60s));
    EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::nullopt}));
    EXPECT_FALSE(interface_exists());
    EXPECT_FALSE(app.session().token);
    TearDown();
  }
}

TEST_F(Lifecycle, DisconnectWhileOffRunsNothingAndReleasesNothing) {
  KV_NEEDS_NAMESPACE();
  App& app = signed_in_app(Device{"3", "k", "10.66.0.2/32", std::nullopt, "p", "192.0.2.7:51820"});
  std::uint64_t before = app.connect_generation.load();
  disconnect(app);
  EXPECT_EQ(app.connect_generation.load(), before + 1);
  EXPECT_TRUE(shell().events().empty());
  EXPECT_TRUE(pkexec_log().empty());

  set_tunnel_state(app, TunnelState::kOff, ErrorCode::kNetwork);
  disconnect(app);
  EXPECT_EQ(shell().events().back(), kOff);
  std::this_thread::sleep_for(300ms);  // a release would have been sent by now
  EXPECT_TRUE(requests().empty());
}

TEST_F(Lifecycle, QuitWaitsAtMostThreeSecondsForAStalledRelease) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  App& app = signed_in_app();
  ASSERT_TRUE(await<Status>([&app] { return run_connect(app); }));
  control("POST", "/rules", {{"method", "POST"}, {"path", "/api/connections/release"}, {"action", "stall"}});
  auto start = std::chrono::steady_clock::now();
  TaskHandle quitting = runtime_->spawn([&app] { return quit_app(app); });
  ASSERT_TRUE(quitting.wait_blocking(20s));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(shell().exit_statuses(), std::vector<int>{0});
  EXPECT_GE(took, 2500ms);
  EXPECT_LT(took, 6s);
  EXPECT_FALSE(interface_exists());
  EXPECT_EQ(app.tunnel_status().state, TunnelState::kOff);
  EXPECT_EQ(requests("/api/connections/release").size(), 1u);
  control("POST", "/release-stalled");
}

TEST_F(Lifecycle, QuitWhileOffExitsAtOnceWithoutARelease) {
  KV_NEEDS_NAMESPACE();
  App& app = signed_in_app(Device{"3", "k", "10.66.0.2/32", std::nullopt, "p", "192.0.2.7:51820"});
  TaskHandle quitting = runtime_->spawn([&app] { return quit_app(app); });
  ASSERT_TRUE(quitting.wait_blocking(2s));
  EXPECT_EQ(shell().exit_statuses(), std::vector<int>{0});
  EXPECT_TRUE(requests().empty());
}

TEST_F(Lifecycle, ReconciliationFollowsTheInterfaceAndTheToken) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  struct Case {
    bool interface_present;
    bool signed_in;
    TunnelState state;
    std::vector<Event> events;
    bool helper_down;
  };
  // A link alone is not a tunnel, token or not.
  const Case cases[] = {
      {true, true, TunnelState::kOff, {}, true},
      {true, false, TunnelState::kOff, {}, true},
      {false, true, TunnelState::kOff, {}, false},
      {false, false, TunnelState::kOff, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interface_present ? "link" : "no link") + (c.signed_in ? ", token" : ", no token"));
    SetUp();
    if (c.interface_present) {
      ASSERT_EQ(run_program({"/usr/bin/ip", "tuntap", "add", "dev", "kavelstrom", "mode", "tun"}), 0);
    }
    App& app = c.signed_in ? signed_in_app() : make_app(Session{});
    await_void([&app] { return reconcile_on_start(app); });
    EXPECT_EQ(app.tunnel_status().state, c.state);
    EXPECT_EQ(app.connected_at_ms().has_value(), c.state == TunnelState::kOn);
    EXPECT_EQ(shell().events(), c.events);
    EXPECT_EQ(count(pkexec_log(), "start down"), c.helper_down ? 1u : 0u);
    EXPECT_FALSE(interface_exists());
    TearDown();
  }
}

// A start finds what the real helper left: a whole tunnel, or half of one
// from a helper killed during `up` that the program did not live to take
// down. Only a whole tunnel is "on", and IPv6 belongs to it only where `up`
// routes IPv6. Anything else is taken down.
TEST_F(Lifecycle, OnlyAWholeTunnelLeftFromAnEarlierRunIsOn) {
  KV_NEEDS_NAMESPACE();
  KeyBytes secret{};
  fill_private_key(secret);
  TunnelConfig config;
  config.private_key = tunnel_values::key_text(secret);
  config.address = "10.66.0.2/16";
  config.dns = "10.66.0.1";
  config.mtu = 1280;
  config.peer_public_key = tunnel_values::key_text(x25519_public(secret));
  config.endpoint = "192.0.2.7:51820";
  config.allowed_ips = {"0.0.0.0/0", "::/0"};
  config.keepalive = 25;
  auto program_dir = own_program_dir();
  ASSERT_TRUE(program_dir);

  struct Case {
    const char* left;
    const char* killed_at;  // nullptr: `up` ends
    bool ipv6_off;
    bool on;
  };
  const Case cases[] = {
      {"the link alone", "wg set *", false, false},
      {"IPv4 without IPv6", "ip -6 route add *", false, false},
      {"IPv6 without its main-table rule", "ip -6 rule add table main *", false, false},
      {"IPv4 without its main-table rule", "ip -4 rule add table main *", false, false},
      {"the whole tunnel", nullptr, false, true},
      {"IPv4 alone where IPv6 is off for every link", nullptr, true, true},
      {"IPv4 without its default route where IPv6 is off", "ip -4 route add *", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    SetUp();
    if (c.ipv6_off) switch_ipv6("1");
    if (c.killed_at) kill_helper_at(c.killed_at);
    (void)run_helper(*program_dir, "up", tunnel_config_json(config));
    spare_the_helper();
    std::filesystem::remove(pkexec_dir() / "log");
    ASSERT_TRUE(interface_exists());

    App& app = signed_in_app();
    await_void([&app] { return reconcile_on_start(app); });
    EXPECT_EQ(app.tunnel_status().state, c.on ? TunnelState::kOn : TunnelState::kOff);
    EXPECT_EQ(shell().events(), c.on ? std::vector<Event>{kOn} : std::vector<Event>{});
    EXPECT_EQ(count(pkexec_log(), "start down"), c.on ? 0u : 1u);
    if (c.on) {
      EXPECT_TRUE(interface_exists());
    } else {
      EXPECT_EQ(tunnel_leftovers(), "");
    }
    (void)run_program({KV_TUNNEL_HELPER, "down"});
    if (c.ipv6_off) switch_ipv6("0");
    TearDown();
  }
}

TEST_F(Lifecycle, ToggleConnectsDisconnectsOrShowsTheWindow) {
  KV_NEEDS_NAMESPACE();
  pkexec_set("script", "");
  const std::vector<WindowAction> shown{WindowAction::kUnminimize, WindowAction::kShow, WindowAction::kFocus};

  App& nobody = make_app(Session{});
  await_void([&nobody] { return tray_toggle(nobody); });
  EXPECT_EQ(shell().window_actions(), shown);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(shell().events().empty());
  TearDown();

  App& app = signed_in_app();
  await_void([&app] { return tray_toggle(app); });
  EXPECT_EQ(app.tunnel_status().state, TunnelState::kOn);
  EXPECT_TRUE(shell().window_actions().empty());
  await_void([&app] { return tray_toggle(app); });
  EXPECT_EQ(app.tunnel_status().state, TunnelState::kOff);
  EXPECT_FALSE(interface_exists());
  ASSERT_TRUE(wait_until([] { return requests("/api/connections/release").size() == 1; }));

  control("POST", "/connections", {{"email", kEmail}, {"key", "device:99"}});
  await_void([&app] { return tray_toggle(app); });
  EXPECT_EQ(app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::string("other_device")}));
  EXPECT_EQ(shell().window_actions(), shown);
}

}  // namespace
}  // namespace kv::testing
