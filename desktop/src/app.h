#pragma once

// The one record of the program's mutable state, created at start-up and
// reached by every command, task and shell handler until the process ends.
// Each field sits behind its own lock, held only to compare, copy or replace
// a value (the session lock also while a changed session is saved), never
// across a wait and never together with another.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "runtime.h"
#include "session.h"
#include "shell_port.h"
#include "tunnel_status.h"

namespace kv {

// True when the tray's tooltip and menu texts are Arabic. Start-up stores it
// from the locale, set_lang exchanges it, the tray reads it.
extern std::atomic<bool> tray_arabic;

class App;

// Relabels the tray for a state in the language of tray_arabic (the tray
// code's update_tray). Start-up passes it to App; set_tunnel_state calls it.
using TrayRelabel = std::function<void(App&, TunnelState)>;

class App {
 public:
  // `shell` and `runtime` must outlive the App.
  App(ShellPort& shell, Runtime& runtime, Session session = {}, TrayRelabel relabel_tray = {});

  App(const App&) = delete;
  App& operator=(const App&) = delete;

  ShellPort& shell() { return shell_; }
  Runtime& runtime() { return runtime_; }

  // Added to by every connect attempt and every disconnect; read by a connect
  // flow at its end to learn whether its outcome still counts.
  std::atomic<std::uint64_t> connect_generation{0};
  // Set once, by the tear-down at exit, in the same step as it moves the
  // connect generation: from then on no connect runs the helper's `up`.
  std::atomic<bool> exiting{false};

  TunnelStatus tunnel_status() const;
  // Present while the state last set is "on": when it became "on", in
  // milliseconds since the Unix epoch.
  std::optional<std::uint64_t> connected_at_ms() const;
  // Both, read in one step.
  std::pair<TunnelStatus, std::optional<std::uint64_t>> tunnel_snapshot() const;

  // Runs f(Session&) under the session lock and returns its result. f may
  // change the session and save it (save_session) before it returns; it must
  // not wait, emit events or take another lock of App.
  template <typename F>
  decltype(auto) with_session(F&& f) {
    std::lock_guard lock(session_mutex_);
    return std::forward<F>(f)(session_);
  }
  Session session() const;

  void set_tray_items(TrayItems items);
  std::optional<TrayItems> tray_items() const;

  // Calls the tray relabelling given at construction, if any.
  void relabel_tray(TunnelState state);

 private:
  friend void set_tunnel_state(App& app, TunnelState state, std::optional<std::string> error);
  friend bool set_tunnel_state(App& app, std::uint64_t generation, TunnelState state, std::optional<std::string> error);
  friend std::uint64_t start_connect_attempt(App& app);

  // The one road of every change of the tunnel status. `admit()` runs first,
  // under the status lock; when it returns false nothing is stored and false
  // is returned. Otherwise the change (if any) is stored and published, and
  // the result is true.
  template <typename Admit>
  bool change_tunnel_state(TunnelState state, std::optional<std::string> error, Admit admit);

  ShellPort& shell_;
  Runtime& runtime_;
  TrayRelabel relabel_tray_;

  // The status and its time stamp change in one step, so a reader never sees
  // "on" without a time or a time with another state.
  mutable std::mutex status_mutex_;
  TunnelStatus status_;
  std::optional<std::uint64_t> connected_at_ms_;
  std::uint64_t changes_ = 0;  // number of stored changes; orders the hand-off

  // Hand-off of changes to the event and the tray in the order they were
  // stored; waited on, never held across the event or the tray.
  std::mutex publish_mutex_;
  std::condition_variable publish_cv_;
  std::uint64_t published_ = 0;

  mutable std::mutex session_mutex_;
  Session session_;

  mutable std::mutex tray_mutex_;
  std::optional<TrayItems> tray_items_;
};

// The saved session's token, copied under the session lock.
[[nodiscard]] std::optional<std::string> session_token(App& app);

struct Credentials {
  std::string token;
  std::string device_id;
};
// Copied under the session lock; present only when both a token and a
// device are stored.
[[nodiscard]] std::optional<Credentials> session_credentials(App& app);

// The one way the tunnel status changes. When state or error differ from the
// stored ones it stores them, stamps or clears connected_at_ms in the same
// step, emits "tunnel" with the new status and relabels the tray; events and
// relabellings of concurrent calls happen in the order of their changes, and
// the call returns after its own have been made. Any thread but the main one.
void set_tunnel_state(App& app, TunnelState state, std::optional<std::string> error);

// The same for a connect attempt or a disconnect numbered `generation`: the
// state is stored only while connect_generation still equals it, compared in
// the same step as the store, so a disconnect or a newer attempt can never
// come between the comparison and the change. False (and nothing changed)
// when it has been superseded.
[[nodiscard]] bool set_tunnel_state(App& app, std::uint64_t generation, TunnelState state,
                                    std::optional<std::string> error);

// Numbers a new connect attempt (adds 1 to connect_generation) and sets the
// state "connecting" in one step: a disconnect comes wholly before the
// attempt (which then counts) or after its "connecting" (which it then
// supersedes). Gives the attempt's generation.
[[nodiscard]] std::uint64_t start_connect_attempt(App& app);

// Milliseconds since the Unix epoch for a real-time clock reading; 0 for a
// reading before the epoch.
std::uint64_t epoch_ms(const std::timespec& clock);

}  // namespace kv
