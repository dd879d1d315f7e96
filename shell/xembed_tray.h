#pragma once

// Whether an XEmbed system tray runs on the default screen of GDK's default
// display: its manager owns the selection "_NET_SYSTEM_TRAY_S" and the
// screen number, and a status icon docks into it as soon as it exists.
// False on any display that is not X11. Main thread only.
//
// On its own because Xlib's macros (Status, None, Bool) would clash with
// the shell's own names.

namespace kv::shell {

bool xembed_tray_runs();

}  // namespace kv::shell
