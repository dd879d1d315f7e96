#pragma once

// Helper actions, one at a time, first come first served. Two helper runs
// side by side could tear down what the other is bringing up, the roll-back
// of a superseded connect must not take down the tunnel of a newer attempt,
// and a disconnect must not be overtaken by the `up` of a connect the user
// asked for after it: every `up` and every `down` of the program takes a turn
// here, and the turns are served in the order in which they were taken. The
// *_in_turn tasks wait for their turn without holding a thread (an `up`
// waiting at the authorisation dialog may keep any number of them waiting);
// once it has come up they run on the blocking pool, which the helper run
// needs anyway, until they pass it on. The tear-down at exit waits for its
// turn on the main thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>

#include "helper.h"
#include "runtime.h"

namespace kv {

// A take-a-number queue: turns come up in the order they were taken, however
// the threads that wait for them are scheduled.
class TurnQueue {
 public:
  // What the helper actions served so far have left, read and written only
  // by the holder of a turn: the queue's lock orders the turns.
  struct Served {
    // Counts the `up` runs that brought a tunnel up. A failed `up` may have
    // changed nothing (refused authorisation, no `wg`, a bad configuration),
    // so it must not spare an older tunnel its roll-back.
    std::uint64_t ups_done = 0;
    // True while the last helper action served was an `up` that succeeded:
    // its tunnel stands, whatever the state says (a newer attempt that
    // failed before its own `up` has set "off").
    bool up_stands = false;
  };

  // One place in the queue, move-only. When it is dropped it passes the turn
  // on, also when it never waited: a place given up (a task dropped at
  // shutdown, an exception) must not hold up everybody behind it.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : queue_(other.queue_), number_(other.number_) { other.queue_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn();

    // Blocks until every turn taken before this one has been passed on: for
    // the main thread at exit, never for a thread of the run time.
    void wait();

    // The same from a coroutine: it is resumed on its own executor once the
    // turn has come up, and holds no thread while it waits.
    Task<void> come_up();

    // For the holder of the turn only, once it has come up.
    Served& served() const { return queue_->served_; }

   private:
    friend class TurnQueue;
    Turn(TurnQueue& queue, std::uint64_t number) : queue_(&queue), number_(number) {}

    TurnQueue* queue_;
    std::uint64_t number_;
  };

  TurnQueue() = default;
  TurnQueue(const TurnQueue&) = delete;
  TurnQueue& operator=(const TurnQueue&) = delete;

  // Taken where an action asks for the helper, before it goes to the thread
  // that will wait: the order of asking is the order of serving.
  [[nodiscard]] Turn take();

  // Runs step() and takes a turn in one step, so that whatever step()
  // numbers (a disconnect's new connect generation) is numbered in the same
  // order in the queue.
  template <typename Step>
  [[nodiscard]] Turn take_after(Step&& step) {
    std::lock_guard lock(mutex_);
    std::forward<Step>(step)();
    return take_locked();
  }

  // How many turns have been taken, so a caller can tell that an action has
  // asked for the helper; wait_taken waits (at most `limit`) until at least
  // `count` have been, and says whether they were.
  std::uint64_t taken() const;
  bool wait_taken(std::uint64_t count, std::chrono::milliseconds limit) const;

 private:
  Turn take_locked();
  void pass_on(std::uint64_t number);
  // Calls wake() once `number` is being served: at once when it is, else
  // when pass_on gets there.
  void when_serving(std::uint64_t number, std::function<void()> wake);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t next_ = 0;                                 // the number the next turn gets
  std::uint64_t serving_ = 0;                              // the number whose turn it is
  std::set<std::uint64_t> passed_early_;                   // places given up before they came up
  std::map<std::uint64_t, std::function<void()>> waking_;  // coroutines waiting, by number
  Served served_;                                          // not under mutex_: see Served
};

// The program's one queue for the helper (one process, one interface).
TurnQueue& helper_turns();

// Once `turn` has come up, runs work(served) (which blocks) on a thread of the
// blocking pool and passes the turn on there, before the result goes back to
// the caller. From the moment the turn comes up until it is passed on nothing
// needs a worker thread: the exit waits for its turn on the main thread, and
// the workers may be waiting for the main thread (a tray relabelling).
// Absent when work() threw; the cause goes to standard error.
template <typename Work>
Task<std::optional<std::invoke_result_t<Work&, TurnQueue::Served&>>> in_turn(Runtime& runtime, TurnQueue::Turn turn,
                                                                             Work work) {
  using R = std::invoke_result_t<Work&, TurnQueue::Served&>;
  auto on_pool = [turn = std::move(turn), work = std::move(work)]() mutable -> Task<std::optional<R>> {
    auto waiting = turn.come_up();
    co_await std::move(waiting);
    TurnQueue::Turn held(std::move(turn));
    try {
      co_return std::optional<R>(work(held.served()));
    } catch (...) {
      report_exception("a helper action failed");
      co_return std::nullopt;
    }
  };
  try {
    co_return co_await asio::co_spawn(runtime.blocking_executor(), std::move(on_pool), asio::use_awaitable);
  } catch (...) {
    report_exception("a helper action failed");
    co_return std::nullopt;
  }
}

// Counts the `up` runs that succeeded so far; the number of such a run is
// its ticket.
using UpTicket = std::uint64_t;

struct UpOutcome {
  Status status;                // the helper's outcome
  std::optional<UpTicket> ran;  // present when `up` was run and succeeded
};

class App;

// In its turn: unless the connect generation has moved on from `mine` (the
// attempt was superseded while it waited: its outcome will be discarded and
// it must not replace a newer attempt's tunnel) or the program is exiting,
// runs the helper's `up` with `config` on the blocking pool.
[[nodiscard]] Task<UpOutcome> up_in_turn(App& app, TurnQueue::Turn turn, std::uint64_t mine, TunnelConfig config);

// In its turn: the helper's `down` when the interface exists (tunnel_down),
// on the blocking pool. Its outcome is of no use to anybody.
Task<void> down_in_turn(Runtime& runtime, TurnQueue::Turn turn);

// The roll-back of an attempt whose `up` had `ticket`: in its turn, takes the
// tunnel down unless another `up` has succeeded since, which cleared what
// this one left before it brought its own tunnel up. A failed `up` since may
// have left this tunnel standing, so it does not count.
Task<void> roll_back_in_turn(Runtime& runtime, TurnQueue::Turn turn, UpTicket ticket);

// The tear-down at exit, on the calling (main) thread, which it holds until
// done. In the same step as it takes its turn it moves the connect
// generation, as a disconnect does, and sets App::exiting: no connect runs
// the helper's `up` after it. It waits for its turn (an `up` in progress
// ends first), then runs tunnel_down when `tunnel_on` (the state was not
// "off") or when the last helper action served was an `up` that succeeded,
// whatever the state says.
void down_at_exit(App& app, bool tunnel_on);

}  // namespace kv
