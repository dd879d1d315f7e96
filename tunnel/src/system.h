#pragma once

#include "tunnel_values/result.h"
#include "validated_config.h"

namespace tunnel {

using tunnel_values::Status;

// The part of `up` after validation: wg lookup, clean-up of leftovers,
// interface, peer, address, routes and DNS. Any failure from the interface
// creation on runs tear_down before the first failure's message is returned.
Status bring_up_steps(const ValidatedConfig& config);

// Removes whatever an earlier run left, recognised by fixed names only.
Status tear_down();

// True when /sys/class/net/kavelstrom exists.
bool link_exists();

}  // namespace tunnel
