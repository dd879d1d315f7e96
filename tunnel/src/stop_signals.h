#pragma once

// SIGTERM, SIGHUP, SIGINT and SIGQUIT (the user's session ending, an
// interrupt or a quit from a terminal) must not end the helper between two
// steps that change the system: a link without its peer, routes or rules
// would stay behind, and the desktop program would later take it for a
// working tunnel.
//
// They are blocked rather than caught: nothing the helper waits on is then
// cut short, and no handler can run between fork and exec of a child. The
// spawner gives every child an empty mask and the default handling back
// (process.h), so the tools still end on these signals as usual.

#include <optional>
#include <string_view>

namespace tunnel {

// Blocks the four signals for the rest of the run. One that arrives stays
// pending until stop_signal_arrived() sees it, and is dropped at exit.
void hold_stop_signals();

// The name of a held signal that has arrived ("SIGTERM", "SIGHUP", "SIGINT"
// or "SIGQUIT"), or none.
std::optional<std::string_view> stop_signal_arrived();

}  // namespace tunnel
