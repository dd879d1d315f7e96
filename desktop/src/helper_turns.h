#pragma once

// Helper actions, one at a time. Two helper runs side by side could tear down
// what the other is bringing up, and the roll-back of a superseded connect
// must not take down the tunnel of a newer attempt: every `up` and every
// `down` of the program takes its turn here. These block their thread (they
// wait for the turn and for the helper): call them on the blocking pool.

#include <atomic>
#include <cstdint>
#include <optional>

#include "helper.h"

namespace kv {

// Counts the `up` runs that succeeded so far; the number of such a run is
// its ticket.
using UpTicket = std::uint64_t;

struct UpOutcome {
  Status status;               // the helper's outcome
  std::optional<UpTicket> ran;  // present when `up` was run and succeeded
};

// In its turn: unless `generation` has moved on from `mine` (the attempt was
// superseded while it waited: its outcome will be discarded and it must not
// replace a newer attempt's tunnel), runs the helper's `up` with `config`.
[[nodiscard]] UpOutcome up_in_turn(const std::atomic<std::uint64_t>& generation, std::uint64_t mine,
                                   TunnelConfig config);

// In its turn: the helper's `down` when the interface exists (tunnel_down).
[[nodiscard]] Status down_in_turn();

// The roll-back of an attempt whose `up` had `ticket`: in its turn, takes the
// tunnel down unless another `up` has succeeded since, which cleared what
// this one left before it brought its own tunnel up. A failed `up` since may
// have left this tunnel standing, so it does not count.
void roll_back_in_turn(UpTicket ticket);

}  // namespace kv
