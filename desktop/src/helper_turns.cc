#include "helper_turns.h"

namespace kv {

namespace {

// Counts the `up` runs that brought a tunnel up. A failed `up` may have
// changed nothing (refused authorisation, no `wg`, a bad configuration), so
// it must not spare an older tunnel its roll-back. Read and written only by
// the holder of a turn of helper_turns(); the queue's lock orders the turns.
UpTicket ups_done = 0;

}  // namespace

TurnQueue::Turn::~Turn() {
  if (queue_ != nullptr) queue_->pass_on(number_);
}

void TurnQueue::Turn::wait() {
  std::unique_lock lock(queue_->mutex_);
  queue_->changed_.wait(lock, [this] { return queue_->serving_ == number_; });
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
  std::lock_guard lock(mutex_);
  if (number != serving_) {
    passed_early_.insert(number);
    return;
  }
  ++serving_;
  while (passed_early_.erase(serving_) != 0) ++serving_;
  changed_.notify_all();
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

UpOutcome up_in_turn(TurnQueue::Turn turn, const std::atomic<std::uint64_t>& generation, std::uint64_t mine,
                     TunnelConfig config) {
  turn.wait();
  if (generation.load() != mine) return UpOutcome{Error{"tunnel_failed"}, std::nullopt};
  Status status = helper_up_task(std::move(config));
  if (!status) return UpOutcome{std::move(status), std::nullopt};
  return UpOutcome{std::move(status), ++ups_done};
}

Status down_in_turn(TurnQueue::Turn turn) {
  turn.wait();
  return tunnel_down_task();
}

void roll_back_in_turn(TurnQueue::Turn turn, UpTicket ticket) {
  turn.wait();
  if (ups_done != ticket) return;
  (void)tunnel_down_task();
}

}  // namespace kv
