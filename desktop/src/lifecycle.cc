#include "lifecycle.h"

#include <optional>
#include <utility>

#include "api.h"
#include "app.h"
#include "connect.h"
#include "helper_turns.h"
#include "session.h"
#include "tunnel_routing.h"
#include "window_events.h"

namespace kv {

namespace {

bool state_is_off(App& app) { return app.tunnel_status().state == TunnelState::kOff; }

#ifdef KV_TEST_SEAMS
void at_disconnect_seam() {
  if (disconnect_seam) disconnect_seam();
}
#else
constexpr void at_disconnect_seam() {}
#endif

}  // namespace

Task<void> disconnect_tunnel(App& app) {
  // The new generation and the turn in one step: a connect numbered after
  // this disconnect asks for the helper after it too, so its `up` cannot
  // overtake this `down` and be taken down by it.
  std::uint64_t mine = 0;
  TurnQueue::Turn turn = helper_turns().take_after([&app, &mine] { mine = app.connect_generation.fetch_add(1) + 1; });
  auto down = down_in_turn(app.runtime(), std::move(turn));
  co_await std::move(down);
  at_disconnect_seam();
  // The turn has been passed on: a connect asked for after this disconnect
  // may have brought its tunnel up and stored "on" by now. "off" is stored
  // only while no newer connect (or disconnect) has moved the generation,
  // in the same step as the comparison; whoever moved it sets the state.
  (void)set_tunnel_state(app, mine, TunnelState::kOff, std::nullopt);
}

Task<void> release_after_disconnect(App& app, std::string token, std::string device_id) {
  auto pending = release_connection(app.runtime(), std::move(token), std::move(device_id), kReleaseSecs);
  co_await std::move(pending);
}

Task<TaskHandle> disconnect_and_release(App& app) {
  const bool was_off = state_is_off(app);
  std::optional<Credentials> credentials = session_credentials(app);
  {
    auto pending = disconnect_tunnel(app);
    co_await std::move(pending);
  }
  if (was_off || !credentials) co_return TaskHandle{};
  co_return app.runtime().spawn([&app, credentials = std::move(*credentials)]() -> Task<void> {
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer misses the coroutine frame set-up
    return release_after_disconnect(app, credentials.token, credentials.device_id);
  });
}

Task<void> quit_app(App& app) {
  const bool was_off = state_is_off(app);
  std::optional<Credentials> credentials = session_credentials(app);
  {
    auto pending = disconnect_tunnel(app);
    co_await std::move(pending);
  }
  if (!was_off && credentials) {
    // Bounded twice: the release's own 3-second time-out, and this wait,
    // which also covers a blocking pool too busy to start it at once.
    TaskHandle release = app.runtime().spawn([&app, credentials = std::move(*credentials)]() -> Task<void> {
      return release_connection(app.runtime(), credentials.token, credentials.device_id, kQuitReleaseSecs);
    });
    (void)co_await release.wait_for(std::chrono::seconds(kQuitReleaseSecs));
  }
  app.shell().exit(0);
}

Task<void> tray_toggle(App& app) {
  if (state_is_off(app)) {
    if (!session_token(app)) {
      show_main_window(app);
      co_return;
    }
    auto pending = run_connect(app);
    CodeStatus outcome = co_await std::move(pending);
    if (!outcome && outcome.fault() == ErrorCode::kOtherDevice) show_main_window(app);
    co_return;
  }
  auto pending = disconnect_and_release(app);
  (void)co_await std::move(pending);
}

Task<void> reconcile_on_start(App& app) {
  auto probing = app.runtime().run_blocking([] { return tunnel_probe_task(); });
  std::optional<TunnelFound> found = co_await std::move(probing);
  if (!found || *found == TunnelFound::kNone) co_return;
  if (*found == TunnelFound::kWhole && session_token(app)) {
    set_tunnel_state(app, TunnelState::kOn, std::nullopt);
    co_return;
  }
  auto taking_down = down_in_turn(app.runtime(), helper_turns().take());
  co_await std::move(taking_down);
}

}  // namespace kv
