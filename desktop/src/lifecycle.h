#pragma once

// Taking the tunnel down, the user's disconnect with the release of this
// device's connection slot, the tray's "toggle" and "quit", and the start-up
// reconciliation of the tunnel state with the kernel. All run as tasks on
// the worker threads and report nothing; helper runs and /sys go to the
// blocking pool.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime.h"

namespace kv {

class App;

inline constexpr std::uint64_t kReleaseSecs = 15;
inline constexpr std::uint64_t kQuitReleaseSecs = 3;

// Adds 1 to the connect generation (a running connect then discards its
// outcome), runs the tear-down on the blocking pool ignoring its result, and
// sets the state "off" without error, unless a newer connect has moved the
// generation meanwhile: its own outcome then stands.
Task<void> disconnect_tunnel(App& app);

#ifdef KV_TEST_SEAMS
// Test builds only: disconnect_tunnel calls disconnect_seam, when set, after
// its tear-down has passed the helper's turn on and before it stores "off",
// so that a test can run a newer connect in between.
inline std::function<void()> disconnect_seam;
#endif

// Tunnel down (disconnect_tunnel); then, when the state was not "off" and a
// token and a device are stored, the release of the slot in the background.
// Returns the release's task when one was started (callers may drop it).
Task<TaskHandle> disconnect_and_release(App& app);

// release_connection with the 15-second time-out, outcome dropped.
Task<void> release_after_disconnect(App& app, std::string token, std::string device_id);

// Disconnects, waits at most 3 seconds for the release (when the state was
// not "off" and a token and a device are stored), then asks the shell to
// exit with status 0.
Task<void> quit_app(App& app);

// "off": connects when signed in (showing the window for "other_device"),
// else shows the window. "connecting" or "on": disconnects with release.
Task<void> tray_toggle(App& app);

// At start-up: a tunnel left from an earlier run counts as "on" when it is
// whole (tunnel_probe_task) and somebody is signed in; any other interface
// is taken down, and the state stays "off".
Task<void> reconcile_on_start(App& app);

}  // namespace kv
