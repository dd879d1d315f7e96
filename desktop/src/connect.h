#pragma once

// Bringing the tunnel up: run_connect numbers the attempt, shows
// "connecting", runs connect_flow to its end and applies the outcome only
// when no disconnect or newer connect came meanwhile (a tunnel it brought up
// is then rolled back, unless a newer attempt's `up` has replaced it).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helper.h"
#include "helper_turns.h"
#include "runtime.h"

namespace kv {

class App;

inline constexpr std::string_view kDnsFallback = "10.66.0.1";
inline constexpr std::uint32_t kTunnelMtu = 1280;
inline constexpr std::uint16_t kKeepaliveSecs = 25;
// The gateway's port when the registration's configuration names no endpoint.
inline constexpr std::uint16_t kGatewayPort = 51820;

// The gateway's built-in host name followed by ":" and kGatewayPort.
[[nodiscard]] std::string default_endpoint();

#ifdef KV_TEST_SEAMS
#include <functional>

// Test builds only: run_connect calls connect_seam, when set, right after
// the attempt is numbered and right before its outcome is applied, so that a
// test can run a whole disconnect at either point.
enum class ConnectSeam { kNumbered, kFlowEnded };
inline std::function<void(ConnectSeam)> connect_seam;
#endif

// The page's `connect` and the tray's "toggle". Success also when the attempt
// was superseded; else one code: "unauthorized", "network", "no_balance",
// "other_device", "device_limit", "helper_denied", "helper_missing",
// "wg_missing", "tunnel_failed". "unauthorized" signs out locally.
[[nodiscard]] Task<Status> run_connect(App& app);

// The road from a signed-in session to a running tunnel, for the attempt
// numbered `generation`: balance, device check or registration, the other
// device check, the endpoint, the pre-check and the helper's `up`. On
// success, the ticket of the `up` it ran.
[[nodiscard]] Task<Result<UpTicket>> connect_flow(App& app, std::uint64_t generation);

// Resolves a gateway endpoint: a text that tunnel_values::parse_endpoint
// reads is used unchanged, a host name and port goes to the system resolver (blocking: call it on the
// blocking pool); the first IPv4 address found, else the first address, as
// "a.b.c.d:port" or "[v6]:port". Absent on any failure.
[[nodiscard]] std::optional<std::string> resolve_endpoint(std::string_view endpoint);

}  // namespace kv
