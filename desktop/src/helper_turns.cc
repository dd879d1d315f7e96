#include "helper_turns.h"

#include <mutex>

namespace kv {

namespace {

// One process, one interface: the turn is process-wide.
std::mutex& turn_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Counts the `up` runs that brought a tunnel up. A failed `up` may have
// changed nothing (refused authorisation, no `wg`, a bad configuration), so
// it must not spare an older tunnel its roll-back.
UpTicket ups_done = 0;  // guarded by turn_mutex()

}  // namespace

UpOutcome up_in_turn(const std::atomic<std::uint64_t>& generation, std::uint64_t mine, TunnelConfig config) {
  std::lock_guard lock(turn_mutex());
  if (generation.load() != mine) return UpOutcome{Error{"tunnel_failed"}, std::nullopt};
  Status status = helper_up_task(std::move(config));
  if (!status) return UpOutcome{std::move(status), std::nullopt};
  return UpOutcome{std::move(status), ++ups_done};
}

Status down_in_turn() {
  std::lock_guard lock(turn_mutex());
  return tunnel_down_task();
}

void roll_back_in_turn(UpTicket ticket) {
  std::lock_guard lock(turn_mutex());
  if (ups_done != ticket) return;
  (void)tunnel_down_task();
}

}  // namespace kv
