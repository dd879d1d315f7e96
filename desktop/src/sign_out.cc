#include "sign_out.h"

#include <cstdint>
#include <utility>

#include "api.h"
#include "app.h"
#include "http_client.h"
#include "lifecycle.h"
#include "session.h"

namespace kv {

namespace {

// Once the session is empty: when anything but the sign-out's own disconnect
// has moved the generation since `before`, a connect may have started while
// the token was still stored, and a second disconnect supersedes it and
// takes down what it brought up. A connect numbered after the comparison
// reads the empty session.
Task<void> disconnect_if_moved(App& app, std::uint64_t before) {
  if (app.connect_generation.load() == before + 1) co_return;
  auto disconnecting = disconnect_tunnel(app);
  co_await std::move(disconnecting);
}

}  // namespace

Task<void> sign_out_full(App& app) {
  const std::uint64_t before = app.connect_generation.load();
  auto disconnecting = disconnect_tunnel(app);
  // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer misses the coroutine frame set-up
  co_await std::move(disconnecting);
  auto [token, device_id] = app.with_session([](Session& s) {
    return std::pair(s.token, s.device ? std::optional<std::string>(s.device->id) : std::nullopt);
  });
  if (token) {
    // The id comes from the service and the session file: encoded, it cannot
    // turn this request, which carries the token, into one for another path.
    // An id of "", "." or ".." stays one segment in no URL: the HTTP client
    // resolves the dot segments, and the request with the token would go to
    // "/api/" or "/api/devices/" instead. Such a device cannot be named, so
    // it is not deleted.
    const bool nameable = device_id && *device_id != "" && *device_id != "." && *device_id != "..";
    if (nameable) {
      auto deleting =
          api_request(app.runtime(), "DELETE", "/api/devices/" + percent_encode(*device_id), std::nullopt, token);
      (void)co_await std::move(deleting);
    }
    auto logging_out = api_request(app.runtime(), "POST", "/api/auth/logout", std::nullopt, token);
    (void)co_await std::move(logging_out);
  }
  app.with_session([](Session& s) {
    s = Session{};
    save_session(s);
  });
  auto superseding = disconnect_if_moved(app, before);
  co_await std::move(superseding);
}

Task<void> sign_out_local(App& app, std::optional<std::string> only_token) {
  if (only_token && session_token(app) != only_token) co_return;
  const std::uint64_t before = app.connect_generation.load();
  auto disconnecting = disconnect_tunnel(app);
  co_await std::move(disconnecting);
  const bool cleared = app.with_session([&](Session& s) {
    if (only_token && s.token != only_token) return false;
    s = Session{};
    save_session(s);
    return true;
  });
  if (!cleared) co_return;
  (void)app.shell().emit_event("signed-out", "null");
  auto superseding = disconnect_if_moved(app, before);
  co_await std::move(superseding);
}

}  // namespace kv
