#pragma once

// Ending a sign-in: the full sign-out the user asks for, and the local one
// after the service refused the token. Both take the tunnel down first
// (without releasing the connection slot) and leave an empty saved session.
// Until the session is empty a connect may still start (the tray's "toggle"
// finds the token), so each disconnects again once it has emptied it when a
// connect may have started meanwhile: such a connect is superseded as by any
// disconnect, and what it brought up is taken down. A connect started later
// finds no token.

#include <optional>
#include <string>

#include "runtime.h"

namespace kv {

class App;

// Tunnel down; with a token, deletes this device at the service (when one is
// stored) and signs out there, ignoring both answers; then empties the saved
// session and, when a connect may have started meanwhile, disconnects again.
// Emits no event.
Task<void> sign_out_full(App& app);

// Tunnel down, the saved session emptied, the event "signed-out", and the
// second disconnect when due. With `only_token`, nothing at all happens
// unless the saved token is that token, both at the start and when the
// session is emptied (then no event and no second disconnect either): a
// refusal of an earlier sign-in's token must not end a newer sign-in.
Task<void> sign_out_local(App& app, std::optional<std::string> only_token = std::nullopt);

}  // namespace kv
