#include "app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "fake_shell.h"
#include "thrown.h"

namespace kv {
namespace {

using testing::FakeShell;

// An App whose tray relabelling is recorded in the order it happens.
struct AppFixture {
  AppFixture()
      : runtime(1, 1), app(shell, runtime, Session{}, [this](App&, TunnelState state) {
          std::lock_guard lock(mutex);
          relabels.push_back(state);
        }) {}

  std::vector<TunnelState> relabelled() {
    std::lock_guard lock(mutex);
    return relabels;
  }

  FakeShell shell;
  Runtime runtime;
  std::mutex mutex;
  std::vector<TunnelState> relabels;
  App app;
};

std::string payload(TunnelState state, std::optional<std::string> error = std::nullopt) {
  return tunnel_status_json(TunnelStatus{state, std::move(error)});
}

TEST(TunnelStatusJson, WritesCompactObjectAndEscapesTheCode) {
  EXPECT_EQ(payload(TunnelState::kOff), R"({"state":"off","error":null})");
  EXPECT_EQ(payload(TunnelState::kConnecting), R"({"state":"connecting","error":null})");
  EXPECT_EQ(payload(TunnelState::kOn), R"({"state":"on","error":null})");
  EXPECT_EQ(payload(TunnelState::kOff, "a\"b\\c\x01\n"), R"({"state":"off","error":"a\"b\\c\u0001\n"})");
  // Broken UTF-8 in a code must not throw out of the writer.
  EXPECT_EQ(payload(TunnelState::kOff, "x\xff"), "{\"state\":\"off\",\"error\":\"x\xEF\xBF\xBD\"}");
}

TEST(SetTunnelState, RepeatOfStateAndErrorDoesNothing) {
  AppFixture f;
  set_tunnel_state(f.app, TunnelState::kOff, std::nullopt);
  EXPECT_TRUE(f.shell.events().empty());
  EXPECT_TRUE(f.relabelled().empty());

  set_tunnel_state(f.app, TunnelState::kOff, ErrorCode::kNetwork);
  set_tunnel_state(f.app, TunnelState::kOff, ErrorCode::kNetwork);
  EXPECT_EQ(f.shell.events().size(), 1u);
  EXPECT_EQ(f.relabelled().size(), 1u);
}

TEST(SetTunnelState, ClearingTheErrorEmitsAndRelabels) {
  AppFixture f;
  set_tunnel_state(f.app, TunnelState::kOff, ErrorCode::kHelperDenied);
  set_tunnel_state(f.app, TunnelState::kOff, std::nullopt);
  std::vector<FakeShell::Event> expected = {{"tunnel", payload(TunnelState::kOff, "helper_denied")},
                                            {"tunnel", payload(TunnelState::kOff)}};
  EXPECT_EQ(f.shell.events(), expected);
  EXPECT_EQ(f.relabelled(), (std::vector<TunnelState>{TunnelState::kOff, TunnelState::kOff}));
  EXPECT_EQ(f.app.tunnel_status(), (TunnelStatus{TunnelState::kOff, std::nullopt}));
}

TEST(SetTunnelState, StampsOnlyTheChangeToOnAndClearsOnLeaving) {
  AppFixture f;
  set_tunnel_state(f.app, TunnelState::kConnecting, std::nullopt);
  EXPECT_FALSE(f.app.connected_at_ms());

  set_tunnel_state(f.app, TunnelState::kOn, std::nullopt);
  auto first = f.app.connected_at_ms();
  ASSERT_TRUE(first);
  EXPECT_GT(*first, 1'600'000'000'000u);  // a real clock reading, in milliseconds
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  set_tunnel_state(f.app, TunnelState::kOn, std::nullopt);
  EXPECT_EQ(f.app.connected_at_ms(), first);

  set_tunnel_state(f.app, TunnelState::kConnecting, std::nullopt);
  EXPECT_FALSE(f.app.connected_at_ms());
  set_tunnel_state(f.app, TunnelState::kOn, std::nullopt);
  set_tunnel_state(f.app, TunnelState::kOff, ErrorCode::kTunnelFailed);
  EXPECT_FALSE(f.app.connected_at_ms());
}

TEST(SetTunnelState, FailedEventStillRelabelsAndStores) {
  AppFixture f;
  f.shell.fail_events = true;
  set_tunnel_state(f.app, TunnelState::kConnecting, std::nullopt);
  EXPECT_EQ(f.relabelled(), std::vector<TunnelState>{TunnelState::kConnecting});
  EXPECT_EQ(f.app.tunnel_status().state, TunnelState::kConnecting);
}

// The real tray waits for the main thread, which may itself be reading the
// App (set_lang reads the status): no App lock may be held while the tray is
// relabelled. Each read runs on another thread with a time limit, so a held
// lock fails the case instead of hanging the test.
TEST(SetTunnelState, TrayRelabelRunsWithNoLockHeldAndSeesTheStoredState) {
  FakeShell shell;
  Runtime runtime(1, 1);
  struct Seen {
    TunnelState relabelled;
    bool reads_finished;
    TunnelStatus status;
    std::optional<std::uint64_t> stamp;
  };
  std::vector<Seen> seen;
  App app(shell, runtime, Session{"t", std::nullopt, std::nullopt}, [&](App& a, TunnelState state) {
    // Detached: a reader stuck on a held lock must not keep the callback
    // from returning (and so from releasing that lock).
    auto result = std::make_shared<std::promise<std::pair<TunnelStatus, std::optional<std::uint64_t>>>>();
    auto reads = result->get_future();
    std::thread([&a, result] {
      (void)a.session();
      (void)a.tray_items();
      result->set_value(a.tunnel_snapshot());
    }).detach();
    bool finished = reads.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    Seen s{state, finished, {}, {}};
    if (finished) std::tie(s.status, s.stamp) = reads.get();
    seen.push_back(s);
  });

  // Each change with the error text it must store.
  const std::tuple<TunnelState, std::optional<ErrorCode>, std::optional<std::string>> changes[] = {
      {TunnelState::kConnecting, std::nullopt, std::nullopt},
      {TunnelState::kOn, std::nullopt, std::nullopt},
      {TunnelState::kOff, ErrorCode::kNetwork, "network"},
  };
  for (const auto& [state, code, error] : changes) set_tunnel_state(app, state, code);

  ASSERT_EQ(seen.size(), std::size(changes));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& [state, code, error] = changes[i];
    ASSERT_TRUE(seen[i].reads_finished) << "a lock was held across the relabelling of change " << i;
    EXPECT_EQ(seen[i].relabelled, state) << i;
    EXPECT_EQ(seen[i].status, (TunnelStatus{state, error})) << i;
    EXPECT_EQ(seen[i].stamp.has_value(), state == TunnelState::kOn) << i;
  }
}

TEST(EpochMs, TruncatesAndClampsBeforeTheEpoch) {
  EXPECT_EQ(epoch_ms({1, 999'999'999}), 1999u);
  EXPECT_EQ(epoch_ms({1'700'000'000, 1'500'000}), 1'700'000'000'001u);
  EXPECT_EQ(epoch_ms({-1, 500'000'000}), 0u);
  EXPECT_EQ(epoch_ms({-86400, 0}), 0u);
}

// Many threads set states at once. Whatever the interleaving, the stored
// status, its time stamp, the last event and the last relabelling agree, and
// events and relabellings come in one order, with no repeat in a row.
TEST(SetTunnelState, ConcurrentChangesStayConsistentAndOrdered) {
  for (int round = 0; round < 20; ++round) {
    AppFixture f;
    std::atomic<bool> stop_reader{false};
    std::atomic<int> disagreements{0};
    std::thread reader([&] {
      while (!stop_reader) {
        auto [status, stamp] = f.app.tunnel_snapshot();
        if ((status.state == TunnelState::kOn) != stamp.has_value()) ++disagreements;
      }
    });
    std::vector<std::thread> setters;
    for (int t = 0; t < 8; ++t) {
      setters.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(round * 31 + t));
        for (int i = 0; i < 200; ++i) {
          switch (random() % 4) {
            case 0: set_tunnel_state(f.app, TunnelState::kOn, std::nullopt); break;
            case 1: set_tunnel_state(f.app, TunnelState::kOff, std::nullopt); break;
            case 2: set_tunnel_state(f.app, TunnelState::kConnecting, std::nullopt); break;
            default: set_tunnel_state(f.app, TunnelState::kOff, ErrorCode::kNetwork);
          }
        }
      });
    }
    for (auto& setter : setters) setter.join();
    stop_reader = true;
    reader.join();

    EXPECT_EQ(disagreements, 0);
    auto [status, stamp] = f.app.tunnel_snapshot();
    EXPECT_EQ(status.state == TunnelState::kOn, stamp.has_value());
    auto events = f.shell.events();
    auto relabels = f.relabelled();
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.size(), relabels.size());
    EXPECT_EQ(events.back().payload, tunnel_status_json(status));
    EXPECT_EQ(relabels.back(), status.state);
    for (std::size_t i = 0; i < events.size(); ++i) {
      ASSERT_EQ(events[i].payload.find(std::string("\"") + std::string(state_text(relabels[i])) + "\""), 9u)
          << "event " << i << " " << events[i].payload;
      if (i > 0) {
        ASSERT_NE(events[i].payload, events[i - 1].payload) << "repeat at " << i;
      }
    }
  }
}

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndReturnsItsValue) {
  Runtime runtime(1, 4);
  std::promise<std::optional<int>> result;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<bool> other_ran;

  // A blocking call that waits (like a helper at its dialog) must not keep
  // the only worker from running another task.
  std::thread::id worker, blocking, resumed;
  (void)runtime.spawn([&]() -> Task<void> {
    worker = std::this_thread::get_id();
    auto wait_then_answer = [released, &blocking] {
      blocking = std::this_thread::get_id();
      released.wait();
      return 42;
    };
    auto value = co_await runtime.run_blocking(std::move(wait_then_answer));
    resumed = std::this_thread::get_id();
    result.set_value(value);
  });
  (void)runtime.spawn([&]() -> Task<void> {
    other_ran.set_value(true);
    co_return;
  });
  EXPECT_TRUE(other_ran.get_future().get());
  release.set_value();
  EXPECT_EQ(result.get_future().get(), 42);
  // The caller goes on on its own worker, not on the blocking pool.
  EXPECT_NE(blocking, worker);
  EXPECT_EQ(resumed, worker);
}

TEST(Runtime, ExceptionsEndOnlyTheirTask) {
  Runtime runtime(2, 2);
  std::promise<std::optional<std::monostate>> blocking_result;
  TaskHandle throwing = runtime.spawn([&]() -> Task<void> {
    blocking_result.set_value(co_await runtime.run_blocking([]() -> void { throw std::runtime_error("x"); }));
    throw std::runtime_error("task");
  });
  EXPECT_FALSE(blocking_result.get_future().get().has_value());
  EXPECT_TRUE(throwing.wait_blocking(std::chrono::seconds(10)));
  EXPECT_TRUE(throwing.failed());
}

TEST(Runtime, BlockingWorkThatThrowsWritesItsCause) {
  for (const Thrown& t : kThrown) {
    SCOPED_TRACE(t.kind);
    Runtime runtime(1, 1);
    std::promise<std::optional<int>> result;
    ::testing::internal::CaptureStderr();
    TaskHandle task = runtime.spawn([&]() -> Task<void> {
      auto raise = t.raise;
      auto throwing = [raise]() -> int {
        raise();
        return 1;
      };
      result.set_value(co_await runtime.run_blocking(std::move(throwing)));
    });
    EXPECT_FALSE(result.get_future().get().has_value());
    EXPECT_TRUE(task.wait_blocking(std::chrono::seconds(10)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("kavelstrom: blocking work failed: ") + t.cause + "\n");
  }
}

// A relabelling that throws is written to standard error and goes no
// further: the status is stored, the event sent, and the next change still
// relabels the tray.
TEST(SetTunnelState, ATrayRelabellingThatThrowsWritesItsCause) {
  for (const Thrown& t : kThrown) {
    SCOPED_TRACE(t.kind);
    FakeShell shell;
    Runtime runtime(1, 1);
    std::vector<TunnelState> relabels;
    App app(shell, runtime, Session{}, [&](App&, TunnelState state) {
      relabels.push_back(state);
      if (state == TunnelState::kConnecting) t.raise();
    });
    ::testing::internal::CaptureStderr();
    set_tunnel_state(app, TunnelState::kConnecting, std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("kavelstrom: relabelling the tray failed: ") + t.cause + "\n");
    set_tunnel_state(app, TunnelState::kOn, std::nullopt);
    EXPECT_EQ(app.tunnel_status().state, TunnelState::kOn);
    EXPECT_EQ(shell.events().size(), 2u);
    EXPECT_EQ(relabels, (std::vector<TunnelState>{TunnelState::kConnecting, TunnelState::kOn}));
  }
}

TEST(Runtime, WaitForGivesUpAtTheTimeoutAndSeesTheEnd) {
  Runtime runtime(2, 2);
  std::promise<void> release;
  auto released = release.get_future().share();
  TaskHandle slow = runtime.spawn([&]() -> Task<void> {
    auto wait = [released] { released.wait(); };
    co_await runtime.run_blocking(std::move(wait));
  });

  std::promise<bool> first_wait;
  std::promise<bool> second_wait;
  std::promise<void> first_done;
  auto first_done_future = first_done.get_future().share();
  TaskHandle waiter = runtime.spawn([&]() -> Task<void> {
    first_wait.set_value(co_await slow.wait_for(std::chrono::milliseconds(50)));
    first_done.set_value();
    second_wait.set_value(co_await slow.wait_for(std::chrono::seconds(30)));
  });
  EXPECT_FALSE(first_wait.get_future().get());
  first_done_future.wait();
  release.set_value();
  // The end of the task wakes the waiter long before its 30 seconds.
  auto second = second_wait.get_future();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(waiter.wait_blocking(std::chrono::seconds(10)));
  EXPECT_FALSE(slow.failed());
  EXPECT_TRUE(TaskHandle().ended());
}

TEST(Runtime, ShutdownDropsWaitingTasks) {
  auto runtime = std::make_unique<Runtime>(2, 2);
  std::atomic<bool> woke{false};
  TaskHandle sleeper = runtime->spawn([&]() -> Task<void> {
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer misses the coroutine frame set-up
    co_await sleep_for(std::chrono::hours(1));
    woke = true;
  });
  runtime->shutdown();
  runtime->shutdown();
  runtime.reset();
  EXPECT_FALSE(woke);
}

// Waits (at most ten seconds, the limit only a fault reaches) until
// `holds()`, and gives its last answer.
template <typename Holds>
bool comes_to(Holds holds) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!holds() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return holds();
}

// Functions for a pool that note the order they start in and wait, until
// opened, at a gate.
struct Gated {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  std::vector<int> started;
  int done = 0;

  auto fn(int n) {
    return [this, n] {
      std::unique_lock lock(mutex);
      started.push_back(n);
      changed.notify_all();
      changed.wait(lock, [this] { return open; });
      ++done;
      changed.notify_all();
    };
  }
  void wait_started(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started.size() >= count; });
  }
  void open_and_wait_done(int count) {
    std::unique_lock lock(mutex);
    open = true;
    changed.notify_all();
    changed.wait(lock, [&] { return done >= count; });
  }
};

TEST(BlockingPool, StartsAThreadForEachWaitingCallUpToItsMaximum) {
  struct Case {
    std::size_t max;
    int posted;
  };
  for (const Case c : {Case{3, 5}, Case{1, 5}, Case{8, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.max << " threads at most, " << c.posted << " calls");
    BlockingPool pool(c.max, std::chrono::hours(1));
    EXPECT_EQ(pool.threads(), 0u);
    Gated gated;
    for (int i = 0; i < c.posted; ++i) {
      asio::post(pool.get_executor(), gated.fn(i));
      const std::size_t wanted = std::min<std::size_t>(i + 1, c.max);
      EXPECT_EQ(pool.threads(), wanted);
      EXPECT_EQ(pool.started(), wanted);
    }
    const std::size_t running = std::min<std::size_t>(c.posted, c.max);
    gated.wait_started(running);
    gated.open_and_wait_done(c.posted);
    EXPECT_EQ(pool.started(), running);
    // Those that waited for a thread started after those that found one (and
    // with one thread in the order of posting).
    std::vector<int> queued(gated.started.begin() + static_cast<std::ptrdiff_t>(running), gated.started.end());
    std::sort(queued.begin(), queued.end());
    std::vector<int> later(c.posted - static_cast<int>(running));
    std::iota(later.begin(), later.end(), static_cast<int>(running));
    EXPECT_EQ(queued, later);
    if (c.max == 1) {
      EXPECT_EQ(gated.started, (std::vector<int>{0, 1, 2, 3, 4}));
    }
    EXPECT_TRUE(comes_to([&] { return pool.idle() == running; }));
  }
}

// A call now and then runs on the thread that came back last, whichever it
// is, so the others stand idle and can end.
TEST(BlockingPool, ALoneCallKeepsToTheThreadThatCameBackLast) {
  BlockingPool pool(4, std::chrono::hours(1));
  Gated gated;
  for (int i = 0; i < 4; ++i) asio::post(pool.get_executor(), gated.fn(i));
  gated.wait_started(4);
  gated.open_and_wait_done(4);
  ASSERT_TRUE(comes_to([&] { return pool.idle() == 4; }));
  std::vector<std::thread::id> ran;
  for (int i = 0; i < 10; ++i) {
    std::promise<std::thread::id> on;
    asio::post(pool.get_executor(), [&on] { on.set_value(std::this_thread::get_id()); });
    ran.push_back(on.get_future().get());
    ASSERT_TRUE(comes_to([&] { return pool.idle() == 4; }));
  }
  EXPECT_EQ(std::count(ran.begin(), ran.end(), ran.front()), 10);
  EXPECT_EQ(pool.started(), 4u);
}

TEST(BlockingPool, IdleThreadsEndAndNewOnesStartForLaterCalls) {
  BlockingPool pool(3, std::chrono::milliseconds(1));
  Gated gated;
  for (int i = 0; i < 3; ++i) asio::post(pool.get_executor(), gated.fn(i));
  gated.wait_started(3);
  EXPECT_EQ(pool.threads(), 3u);  // busy threads do not end
  gated.open_and_wait_done(3);
  ASSERT_TRUE(comes_to([&] { return pool.threads() == 0; }));
  std::promise<void> ran;
  asio::post(pool.get_executor(), [&ran] { ran.set_value(); });
  ran.get_future().get();
  EXPECT_EQ(pool.started(), 4u);
}

// Threads ending and starting all the time while calls come from several
// threads at once: every call runs, and never more threads than the maximum.
TEST(BlockingPool, NoCallIsLostWhileThreadsComeAndGo) {
  constexpr int kPosters = 4;
  constexpr int kEach = 500;
  constexpr std::size_t kMax = 3;
  BlockingPool pool(kMax, std::chrono::milliseconds(0));
  std::atomic<int> ran{0};
  std::atomic<std::size_t> most{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        asio::post(pool.get_executor(), [&] {
          std::size_t now = pool.threads();
          std::size_t seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          ++ran;
        });
      }
    });
  }
  for (std::thread& t : posters) t.join();
  EXPECT_TRUE(comes_to([&] { return ran.load() == kPosters * kEach; })) << ran.load();
  EXPECT_LE(most.load(), kMax);
}

// After stop() the running call finishes, the queued one never runs, and it
// is dropped with the pool.
TEST(BlockingPool, StopFinishesTheRunningCallsAndDropsTheQueued) {
  auto pool = std::make_unique<BlockingPool>(1);
  Gated gated;
  asio::post(pool->get_executor(), gated.fn(0));
  gated.wait_started(1);
  auto kept = std::make_shared<int>(0);
  std::atomic<bool> queued_ran{false};
  asio::post(pool->get_executor(), [kept, &queued_ran] { queued_ran = true; });
  pool->stop();
  gated.open_and_wait_done(1);
  pool->join();
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(kept.use_count(), 2);
  pool.reset();
  EXPECT_EQ(kept.use_count(), 1);
}

}  // namespace
}  // namespace kv
