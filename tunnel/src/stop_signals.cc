/*
 * Blocks the four stop signals with sigprocmask and later reads the pending set for them, so an
 * arrival is noticed between steps instead of ending the process.
 */
#include "stop_signals.h"

#include <signal.h>

#include <array>
#include <utility>

namespace tunnel {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 4> kStopSignals = {{
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
}};

}  // namespace

void hold_stop_signals() {
  sigset_t held;
  sigemptyset(&held);
  for (const auto& [number, name] : kStopSignals) sigaddset(&held, number);
  (void)sigprocmask(SIG_BLOCK, &held, nullptr);
}

std::optional<std::string_view> stop_signal_arrived() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return std::nullopt;
  // Checked in table order, so when several are pending SIGTERM is named before SIGHUP, SIGINT and
  // SIGQUIT.
  for (const auto& [number, name] : kStopSignals) {
    if (sigismember(&pending, number) == 1) return name;
  }
  return std::nullopt;
}

}  // namespace tunnel
