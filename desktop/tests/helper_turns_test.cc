#include "helper_turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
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

}  // namespace
}  // namespace kv
