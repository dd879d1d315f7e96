/*
 * Serialises helper actions with a take-a-number queue and runs the `up`, `down`, roll-back and
 * exit tear-down each in its own turn. Numbers are handed out under the lock. pass_on moves
 * serving_ past numbers given up early, then wakes the coroutine registered for the new number and
 * notifies the condition variable for the main thread. Coroutines register through when_serving
 * and are posted back to their executor. The shared Served record lets a roll-back tell whether a
 * newer successful `up` replaced its tunnel.
 */
#include "helper_turns.h"

#include <exception>
#include <memory>
#include <type_traits>

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "app.h"

namespace kv {

// A moved-from Turn has a null queue, so each number is passed on once.
TurnQueue::Turn::~Turn() {
  if (queue_ != nullptr) queue_->pass_on(number_);
}

void TurnQueue::Turn::wait() {
  std::unique_lock lock(queue_->mutex_);
  queue_->changed_.wait(lock, [this] { return queue_->serving_ == number_; });
}

Task<void> TurnQueue::Turn::come_up() {
  TurnQueue& queue = *queue_;
  const std::uint64_t number = number_;
  auto wait_for_the_turn = [&queue, number](auto handler) {
    // Resumed through its executor, never on the thread that passes the turn
    // on (a blocking-pool thread, or the main thread at exit).
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    // when_serving may call this at once on the current thread; posting still resumes the
    // coroutine on its own executor.
    queue.when_serving(number, [resume] { asio::post(std::move(*resume)); });
  };
  // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer misses the coroutine frame set-up
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(wait_for_the_turn, asio::use_awaitable);
}

TurnQueue::Turn TurnQueue::take() {
  std::lock_guard lock(mutex_);
  return take_locked();
}

TurnQueue::Turn TurnQueue::take_locked() {
  Turn turn(*this, next_++);
  changed_.notify_all();
  return turn;
}

void TurnQueue::pass_on(std::uint64_t number) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (number != serving_) {
      passed_early_.insert(number);
      return;
    }
    // With 3 being served and 5 already given up, passing on 3 makes 4 current. Passing on 4 then
    // skips 5, erasing it, and serving becomes 6.
    ++serving_;
    while (passed_early_.erase(serving_) != 0) ++serving_;
    if (auto waiting = waking_.find(serving_); waiting != waking_.end()) {
      wake = std::move(waiting->second);
      waking_.erase(waiting);
    }
    changed_.notify_all();
  }
  // Called after the lock is released, so a wake that reaches the queue again cannot deadlock on
  // the non-recursive mutex.
  if (wake) wake();
}

void TurnQueue::when_serving(std::uint64_t number, std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    if (serving_ != number) {
      waking_.emplace(number, std::move(wake));
      return;
    }
  }
  wake();
}

std::uint64_t TurnQueue::taken() const {
  std::lock_guard lock(mutex_);
  return next_;
}

bool TurnQueue::wait_taken(std::uint64_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return next_ >= count; });
}

TurnQueue& helper_turns() {
  static TurnQueue queue;
  return queue;
}

Task<UpOutcome> up_in_turn(App& app, TurnQueue::Turn turn, std::uint64_t mine, TunnelConfig config) {
  auto run_up = [&app, mine, config = std::move(config)](TurnQueue::Served& served) mutable {
    // Checked only once the turn is served, so an attempt superseded or cut off by exit while it
    // waited never runs `up`.
    if (app.exiting.load() || app.connect_generation.load() != mine) {
      return UpOutcome{ErrorCode::kTunnelFailed, std::nullopt};
    }
    CodeStatus status = helper_up_task(config);
    if (!status) return UpOutcome{status, std::nullopt};
    served.up_stands = true;
    // The ticket counts this run, so the first successful `up` gets ticket 1.
    return UpOutcome{status, ++served.ups_done};
  };
  auto bringing_up = in_turn(app.runtime(), std::move(turn), std::move(run_up));
  std::optional<UpOutcome> up = co_await std::move(bringing_up);
  // Absent means work() threw.
  if (!up) co_return UpOutcome{ErrorCode::kTunnelFailed, std::nullopt};
  co_return *up;
}

Task<void> down_in_turn(Runtime& runtime, TurnQueue::Turn turn) {
  auto taking_down = in_turn(runtime, std::move(turn), [](TurnQueue::Served& served) {
    CodeStatus status = tunnel_down_task();
    served.up_stands = false;
    return status;
  });
  (void)co_await std::move(taking_down);
}

Task<void> roll_back_in_turn(Runtime& runtime, TurnQueue::Turn turn, UpTicket ticket) {
  auto rolling_back = in_turn(runtime, std::move(turn), [ticket](TurnQueue::Served& served) {
    // Ticket 2 while ups_done is 3 means a newer `up` succeeded, so this tunnel is left alone.
    if (served.ups_done != ticket) return false;
    (void)tunnel_down_task();
    served.up_stands = false;
    return true;
  });
  (void)co_await std::move(rolling_back);
}

void down_at_exit(App& app, bool tunnel_on) {
  // Done under the queue lock, so every `up` served after this sees exiting and returns without
  // running the helper.
  TurnQueue::Turn turn = helper_turns().take_after([&app] {
    app.exiting.store(true);
    app.connect_generation.fetch_add(1);
  });
  turn.wait();
  if (tunnel_on || turn.served().up_stands) {
    (void)tunnel_down();
    turn.served().up_stands = false;
  }
}

}  // namespace kv
