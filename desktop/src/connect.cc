#include "connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "api.h"
#include "app.h"
#include "app_config.h"
#include "config_text.h"
#include "http_client.h"
#include "keys.h"
#include "session.h"
#include "sign_out.h"
#include "tunnel_values/tunnel_values.h"
#include "tunnel_values/validated_config.h"
#include "whole_file.h"

namespace kv {

namespace {

constexpr const char* kHostnameFile = "/etc/hostname";
// A host name is at most 64 bytes; the file holds little else.
constexpr std::size_t kMaxHostnameFileBytes = 4096;

Error code(const char* text) { return Error{text}; }

// Where a test build lets a test act between the steps of run_connect; in
// any other build nothing at all.
#ifdef KV_TEST_SEAMS
void at_connect_seam(ConnectSeam point) {
  if (connect_seam) connect_seam(point);
}
#else
enum class ConnectSeam { kNumbered, kFlowEnded };
constexpr void at_connect_seam(ConnectSeam) {}
#endif

// The working copy goes to the file only while it still belongs to the live
// sign-in: after a sign-out or another sign-in meanwhile, saving it would
// bring the old token (and its device) back to disk.
void save_working_copy(App& app, const Session& copy) {
  app.with_session([&](Session& live) {
    if (live.token == copy.token) save_session(copy);
  });
}

bool device_listed(const nlohmann::json& list, const std::string& id) {
  if (!list.is_array()) return false;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    auto it = entry.find("id");
    if (it != entry.end() && id_text(*it) == id) return true;
  }
  return false;
}

tunnel_values::SocketAddress socket_address(const sockaddr* address, std::uint16_t port) {
  tunnel_values::SocketAddress out;
  out.port = port;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(out.address.bytes.data(), &v4->sin_addr, 4);
    return out;
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  out.address.family = tunnel_values::Family::kV6;
  std::memcpy(out.address.bytes.data(), &v6->sin6_addr, 16);
  out.scope_id = v6->sin6_scope_id;
  return out;
}

// POST /api/devices with a fresh key pair, and the device the answer gives.
Task<Result<Device>> register_device(Runtime& runtime, std::string token) {
  KeyBytes secret{};
  WipeOnExit wipe_secret{secret};
  fill_private_key(secret);
  const std::string private_text = tunnel_values::key_text(secret);
  const std::string public_text = tunnel_values::key_text(x25519_public(secret));

  const std::string host_name = read_whole_file(kHostnameFile, kMaxHostnameFileBytes).value_or("");
  nlohmann::json body = {{"name", device_name(host_name)}, {"public_key", public_text}};
  auto pending = api_request(runtime, "POST", "/api/devices", std::move(body), std::move(token));
  std::optional<ApiReply> reply = co_await std::move(pending);
  if (!reply) co_return code("network");
  if (reply->status == 401) co_return code("unauthorized");
  const nlohmann::json& data = reply->data;
  if (reply->status != 200 && reply->status != 201) {
    if (data.is_object()) {
      auto error = data.find("error");
      if (error != data.end() && error->is_string() && *error == "device_limit") co_return code("device_limit");
    }
    co_return code("tunnel_failed");
  }

  std::string config;
  nlohmann::json answer_device = nlohmann::json::object();
  if (data.is_object()) {
    if (auto it = data.find("config"); it != data.end() && it->is_string()) config = it->get<std::string>();
    if (auto it = data.find("device"); it != data.end() && it->is_object()) answer_device = *it;
  }

  Device device;
  if (auto it = answer_device.find("id"); it != answer_device.end()) device.id = id_text(*it);
  if (auto address = ini_value(config, "interface", "Address")) {
    device.address = *address;
  } else if (auto it = answer_device.find("address"); it != answer_device.end() && it->is_string()) {
    device.address = it->get<std::string>();
  }
  device.peer_public_key = ini_value(config, "peer", "PublicKey").value_or("");
  device.endpoint = ini_value(config, "peer", "Endpoint").value_or(default_endpoint());
  if (auto dns = ini_value(config, "interface", "DNS")) {
    std::string_view first = *dns;
    first = tunnel_values::trim(first.substr(0, first.find(',')));
    if (!first.empty()) device.dns = std::string(first);
  }
  device.private_key = private_text;
  if (auto given = ini_value(config, "interface", "PrivateKey")) {
    // The service may echo our own key; anything else it hands out is used
    // as given and judged by the pre-check.
    bool ours = false;
    if (auto bytes = tunnel_values::parse_key(*given)) {
      KeyBytes theirs = *bytes;
      WipeOnExit wipe_theirs{theirs};
      wipe_key(bytes.value());
      ours = tunnel_values::key_text(x25519_public(theirs)) == public_text;
    }
    if (!ours) device.private_key = *given;
  }
  if (device.id.empty() || device.address.empty() || device.peer_public_key.empty()) co_return code("tunnel_failed");
  co_return device;
}

}  // namespace

std::string default_endpoint() { return std::string(config::gateway_host()) + ":" + std::to_string(kGatewayPort); }

std::optional<std::string> resolve_endpoint(std::string_view endpoint) {
  // Decided by the parser the helper reads the endpoint with.
  if (tunnel_values::parse_endpoint(endpoint)) return std::string(endpoint);
  std::size_t colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = tunnel_values::parse_port(endpoint.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string host(endpoint.substr(0, colon));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  const addrinfo* chosen = nullptr;
  for (const addrinfo* it = found; it != nullptr; it = it->ai_next) {
    if (it->ai_family != AF_INET && it->ai_family != AF_INET6) continue;
    if (chosen == nullptr) chosen = it;
    if (it->ai_family == AF_INET) {
      chosen = it;
      break;
    }
  }
  std::optional<std::string> text;
  if (chosen != nullptr) text = tunnel_values::endpoint_text(socket_address(chosen->ai_addr, *port));
  ::freeaddrinfo(found);
  return text;
}

Task<Result<UpTicket>> connect_flow(App& app, std::uint64_t generation) {
  Runtime& runtime = app.runtime();
  std::optional<std::string> token = session_token(app);
  if (!token) co_return code("unauthorized");

  {
    auto pending = api_request(runtime, "GET", "/api/me", std::nullopt, *token);
    std::optional<ApiReply> me = co_await std::move(pending);
    if (!me) co_return code("network");
    if (me->status == 401) co_return code("unauthorized");
    if (me->status == 200 && !balance_positive(me->data)) co_return code("no_balance");
  }

  Session copy = app.session();
  if (!copy.token) co_return code("unauthorized");

  if (copy.device) {
    auto pending = api_request(runtime, "GET", "/api/devices", std::nullopt, *copy.token);
    std::optional<ApiReply> list = co_await std::move(pending);
    if (list && list->status == 401) co_return code("unauthorized");
    if (list && list->status == 200 && !device_listed(list->data, copy.device->id)) {
      copy.device.reset();
      save_working_copy(app, copy);
    }
  }
  if (!copy.device) {
    auto pending = register_device(runtime, *copy.token);
    Result<Device> registered = co_await std::move(pending);
    if (!registered) co_return Error{registered.error()};
    copy.device = std::move(registered).value();
    save_working_copy(app, copy);
  }

  app.with_session([&](Session& live) {
    if (live.token == copy.token) live.device = copy.device;
  });
  const Device& device = *copy.device;

  {
    auto pending =
        api_request(runtime, "GET", "/api/connections?device=" + percent_encode(device.id), std::nullopt, *copy.token);
    std::optional<ApiReply> check = co_await std::move(pending);
    if (check && check->status == 200 && check->data.is_object()) {
      auto ok = check->data.find("ok");
      if (ok != check->data.end() && ok->is_boolean() && !ok->get<bool>()) co_return code("other_device");
    }
  }

  auto resolving = runtime.run_blocking([endpoint = device.endpoint] { return resolve_endpoint(endpoint); });
  std::optional<std::optional<std::string>> resolved = co_await std::move(resolving);
  if (!resolved || !*resolved) co_return code("network");

  TunnelConfig config;
  config.private_key = device.private_key;
  config.address = device.address;
  config.dns = device.dns.value_or(std::string(kDnsFallback));
  config.mtu = kTunnelMtu;
  config.peer_public_key = device.peer_public_key;
  config.endpoint = std::move(**resolved);
  config.allowed_ips = {"0.0.0.0/0", "::/0"};
  config.keepalive = kKeepaliveSecs;
  // The helper's own checks, so that an unusable registration fails before
  // anybody is asked for authorisation.
  if (!tunnel_values::validate_config(config)) co_return code("tunnel_failed");

  // The turn is taken here, on the way to the pool: a disconnect that came
  // before is served first, one that comes later after this `up`.
  auto bringing_up = up_in_turn(app, helper_turns().take(), generation, std::move(config));
  UpOutcome up = co_await std::move(bringing_up);
  if (!up.status) co_return Error{up.status.error()};
  co_return *up.ran;
}

Task<Status> run_connect(App& app) {
  const std::uint64_t generation = start_connect_attempt(app);
  at_connect_seam(ConnectSeam::kNumbered);
  // The sign-in this attempt works for: an "unauthorized" answer to it must
  // not end a newer sign-in made while the flow waited.
  std::optional<std::string> token = session_token(app);

  auto flow = connect_flow(app, generation);
  Result<UpTicket> outcome = co_await std::move(flow);
  at_connect_seam(ConnectSeam::kFlowEnded);

  // Applied only while no disconnect or newer connect came, in the same step
  // as the comparison.
  const bool current = outcome ? set_tunnel_state(app, generation, TunnelState::kOn, std::nullopt)
                               : set_tunnel_state(app, generation, TunnelState::kOff, outcome.error());
  if (!current) {
    if (outcome) {
      auto rolling_back = roll_back_in_turn(app.runtime(), helper_turns().take(), *outcome);
      co_await std::move(rolling_back);
    }
    co_return success();
  }
  if (outcome) co_return success();
  std::string error = outcome.error();
  if (error == "unauthorized") {
    auto pending = sign_out_local(app, std::move(token));
    co_await std::move(pending);
  }
  co_return Error{std::move(error)};
}

}  // namespace kv
