/*
 * Holds the app's shared state: the tunnel status with the time it connected, the saved session
 * and the tray items, each behind its own mutex. change_tunnel_state stores a change and numbers
 * it under status_mutex_. It then waits on publish_cv_ until the previously numbered change has
 * been published before it emits its own to the page and relabels the tray. The set_tunnel_state
 * overloads and start_connect_attempt all go through it; the overload that takes a generation
 * drops a change once a later start_connect_attempt has raised connect_generation.
 */
#include "app.h"

namespace kv {

std::atomic<bool> tray_arabic{false};

App::App(ShellPort& shell, Runtime& runtime, Session session, TrayRelabel relabel_tray)
    : shell_(shell), runtime_(runtime), relabel_tray_(std::move(relabel_tray)), session_(std::move(session)) {}

TunnelStatus App::tunnel_status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

std::optional<std::uint64_t> App::connected_at_ms() const {
  std::lock_guard lock(status_mutex_);
  return connected_at_ms_;
}

std::pair<TunnelStatus, std::optional<std::uint64_t>> App::tunnel_snapshot() const {
  std::lock_guard lock(status_mutex_);
  return {status_, connected_at_ms_};
}

// A copy taken under the lock.
Session App::session() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

void App::set_tray_items(TrayItems items) {
  std::lock_guard lock(tray_mutex_);
  tray_items_ = std::move(items);
}

std::optional<TrayItems> App::tray_items() const {
  std::lock_guard lock(tray_mutex_);
  return tray_items_;
}

void App::relabel_tray(TunnelState state) {
  if (relabel_tray_) relabel_tray_(*this, state);
}

// A time before the epoch gives 0; nanoseconds are cut to whole milliseconds, so {1 s, 999999999
// ns} gives 1999.
std::uint64_t epoch_ms(const std::timespec& clock) {
  if (clock.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(clock.tv_sec) * 1000 + static_cast<std::uint64_t>(clock.tv_nsec) / 1000000;
}

namespace {

std::uint64_t now_epoch_ms() {
  std::timespec clock{};
  // A failing clock gives 0 rather than an error.
  if (clock_gettime(CLOCK_REALTIME, &clock) != 0) return 0;
  return epoch_ms(clock);
}

}  // namespace

// admit runs under status_mutex_, so its check and the change form one step.
template <typename Admit>
bool App::change_tunnel_state(TunnelState state, std::optional<std::string> error, Admit admit) {
  TunnelStatus status;
  std::uint64_t change = 0;
  {
    std::lock_guard lock(status_mutex_);
    if (!admit()) return false;
    // The same status and error count as success, but publish nothing and take no number, so a
    // repeated kOn keeps the first stamp.
    if (status_.state == state && status_.error == error) return true;
    status_ = TunnelStatus{state, std::move(error)};
    // Stamped inside the same step as the change: a concurrent "off" can
    // never be followed by this call's late stamp.
    if (state == TunnelState::kOn) {
      connected_at_ms_ = now_epoch_ms();
    } else {
      connected_at_ms_.reset();
    }
    status = status_;
    change = ++changes_;
  }

  // Wait for the turn of this change, so that the page and the tray see the
  // changes in the order they were stored and end on the stored status.
  {
    std::unique_lock lock(publish_mutex_);
    // With changes 5 and 6 stored, 6 waits here until 5 has set published_ to 5.
    publish_cv_.wait(lock, [&] { return published_ + 1 == change; });
  }
  try {
    (void)shell().emit_event("tunnel", tunnel_status_json(status));
  } catch (...) {
    // A failing event is dropped; the tray is relabelled all the same.
  }
  try {
    relabel_tray(state);
  } catch (...) {
    // The exception is reported and publishing goes on.
    report_exception("relabelling the tray failed");
  }
  {
    std::lock_guard lock(publish_mutex_);
    // This must run even after a failure above, or every later change would wait forever.
    published_ = change;
  }
  publish_cv_.notify_all();
  return true;
}

void set_tunnel_state(App& app, TunnelState state, std::optional<std::string> error) {
  (void)app.change_tunnel_state(state, std::move(error), [] { return true; });
}

bool set_tunnel_state(App& app, std::uint64_t generation, TunnelState state, std::optional<std::string> error) {
  return app.change_tunnel_state(state, std::move(error), [&] { return app.connect_generation.load() == generation; });
}

std::uint64_t start_connect_attempt(App& app) {
  std::uint64_t generation = 0;
  (void)app.change_tunnel_state(TunnelState::kConnecting, std::nullopt, [&] {
    // fetch_add returns the old value, so this attempt's generation is the new one, raised
    // together with storing kConnecting.
    generation = app.connect_generation.fetch_add(1) + 1;
    return true;
  });
  return generation;
}

std::optional<std::string> session_token(App& app) {
  return app.with_session([](Session& session) { return session.token; });
}

std::optional<Credentials> session_credentials(App& app) {
  return app.with_session([](Session& session) -> std::optional<Credentials> {
    // Both the token and the device are needed; without either, the result is absent.
    if (!session.token || !session.device) return std::nullopt;
    return Credentials{*session.token, session.device->id};
  });
}

}  // namespace kv
