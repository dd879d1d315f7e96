#pragma once

#include <string>
#include <string_view>

#include "probes.h"
#include "tunnel_values/result.h"
#include "tunnel_values/tunnel_values.h"
#include "tunnel_values/validated_config.h"

namespace tunnel {

using tunnel_values::Status;
using tunnel_values::ValidatedConfig;

// The part of `up` after validation: wg lookup, clean-up of leftovers,
// interface, peer, address, routes and DNS. Any failure from the interface
// creation on runs tear_down before the first failure's message is returned.
// From the clean-up on, SIGTERM, SIGHUP, SIGINT and SIGQUIT are held: one
// that arrives ends the bring-up after the current step, as a failure with
// the message "interrupted by {signal name}".
Status bring_up_steps(const ValidatedConfig& config);

// Removes whatever an earlier run left, recognised by fixed names only. Once
// past the root check it holds SIGTERM, SIGHUP, SIGINT and SIGQUIT and runs
// to its end whatever arrives.
Status tear_down();

// A prefix of length 0 goes through table 51821, steered there by the two
// policy rules, so that wg's own marked packets still take the main table.
// `family` is "-4" or "-6". The first failing command ends it.
[[nodiscard]] Status add_default_route(std::string_view family, const tunnel_values::NetPrefix& prefix);

// Points the system's DNS at `server`: through systemd-resolved when it runs,
// else as a resolvconf record.
[[nodiscard]] Status set_dns(const std::string& server);

// link_exists() is declared in probes.h.

}  // namespace tunnel
