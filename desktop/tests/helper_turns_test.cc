#include "helper_turns.h"

#include <gtest/gtest.h>

#include "runtime.h"
#include "thrown.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

// Runs fn on its own thread and waits for it; a queue that lost count would
// keep it waiting for ever, and then the run ends here instead of hanging.
void runs_to_its_end(const std::function<void()>& fn) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  std::thread([fn, done] {
    fn();
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  if (!done->cv.wait_for(lock, 30s, [&] { return done->done; })) {
    std::fputs("a turn never came up\n", stderr);
    std::abort();  // the thread still refers to this test's queue
  }
}

// The order that broke the tunnel: while connect A's `up` holds the turn, a
// disconnect and then a newer connect's `up` ask for it, and A's roll-back
// asks the moment A's `up` is done. Whoever the scheduler wakes first, the
// disconnect comes before the newer `up`, and the roll-back after it.
TEST(TurnQueue, TurnsComeUpInTheOrderTheyWereTaken) {
  TurnQueue queue;
  std::mutex mutex;
  std::vector<std::string> served;
  auto serve = [&](TurnQueue::Turn turn, std::string name) {
    turn.wait();
    std::lock_guard lock(mutex);
    served.push_back(std::move(name));
  };

  TurnQueue::Turn up = queue.take();
  up.wait();
  TurnQueue::Turn down = queue.take();
  TurnQueue::Turn newer_up = queue.take();
  EXPECT_EQ(queue.taken(), 3u);
  // Their threads start, and reach the queue, in the reverse order.
  std::thread newer(serve, std::move(newer_up), "newer up");
  std::thread disconnect(serve, std::move(down), "down");
  // The holder passes on and asks again at once, before anybody it woke
  // has run.
  { TurnQueue::Turn done = std::move(up); }
  serve(queue.take(), "roll-back");
  newer.join();
  disconnect.join();
  EXPECT_EQ(served, (std::vector<std::string>{"down", "newer up", "roll-back"}));
}

// Coroutines wait for their turns without a thread, beside a thread that
// waits as the exit does, and they all come up in the order the turns were
// taken: here the coroutines outnumber the blocking pool's one thread, and
// the pool still runs other work while they wait.
TEST(TurnQueue, CoroutinesWaitWithoutAThreadAndKeepTheOrder) {
  TurnQueue queue;
  Runtime runtime(1, 1);
  std::mutex mutex;
  std::vector<int> served;
  auto note = [&](int who) {
    std::lock_guard lock(mutex);
    served.push_back(who);
  };

  std::optional<TurnQueue::Turn> holder(queue.take());
  std::vector<TaskHandle> waiting;
  std::optional<std::thread> exiting;
  for (int who = 0; who < 6; ++who) {
    if (who == 3) {
      exiting.emplace([&note, turn = queue.take()]() mutable {
        turn.wait();
        note(3);
      });
      continue;
    }
    waiting.push_back(runtime.spawn([&note, who, turn = queue.take()]() mutable -> Task<void> {
      auto coming_up = turn.come_up();
      // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer misses the coroutine frame set-up
      co_await std::move(coming_up);
      note(who);
    }));
  }
  ASSERT_EQ(queue.taken(), 7u);

  auto probe = runtime.spawn([&runtime]() -> Task<void> {
    auto pending = runtime.run_blocking([] { return 1; });
    (void)co_await std::move(pending);
  });
  EXPECT_TRUE(probe.wait_blocking(10s)) << "the blocking pool is held by turns that have not come up";
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(served.empty());
  }

  runs_to_its_end([&] {
    holder.reset();
    for (const TaskHandle& task : waiting) (void)task.wait_blocking(30s);
    exiting->join();
  });
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(TurnQueue, APlaceGivenUpHoldsUpNobody) {
  TurnQueue queue;
  TurnQueue::Turn first = queue.take();
  TurnQueue::Turn second = queue.take();
  TurnQueue::Turn third = queue.take();
  TurnQueue::Turn fourth = queue.take();
  { TurnQueue::Turn gone = std::move(third); }  // before its turn came up
  { TurnQueue::Turn gone = std::move(first); }  // in its turn, never waited for
  runs_to_its_end([&] {
    second.wait();
    { TurnQueue::Turn done = std::move(second); }
    fourth.wait();
  });
}

// A helper action that throws passes its turn on all the same, comes back
// absent (its caller reports "tunnel_failed"), and leaves its cause on
// standard error.
TEST(InTurn, AnActionThatThrowsWritesItsCauseAndPassesTheTurnOn) {
  for (const Thrown& c : kThrown) {
    SCOPED_TRACE(c.kind);
    TurnQueue queue;
    Runtime runtime(1, 1);
    TurnQueue::Turn next = queue.take();
    std::optional<TurnQueue::Turn> behind(queue.take());
    { TurnQueue::Turn done = std::move(next); }
    auto result = std::make_shared<std::optional<std::optional<int>>>();
    ::testing::internal::CaptureStderr();
    TaskHandle action = runtime.spawn([&runtime, &behind, raise = c.raise, result]() -> Task<void> {
      auto throwing = [raise](TurnQueue::Served&) -> int {
        raise();
        return 1;
      };
      auto pending = in_turn(runtime, std::move(*behind), std::move(throwing));
      result->emplace(co_await std::move(pending));
    });
    ASSERT_TRUE(action.wait_blocking(10s));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("kavelstrom: a helper action failed: ") + c.cause + "\n");
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE(result->value().has_value());
    runs_to_its_end([&] { queue.take().wait(); });
  }
}

}  // namespace
}  // namespace kv
