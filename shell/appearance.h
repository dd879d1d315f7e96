#pragma once

// The desktop's light or dark preference, as the settings portal publishes
// it, applied to GTK so that the web view's "prefers-color-scheme" follows
// it, also when it changes while the program runs.

#include <gio/gio.h>

namespace kv::shell {

// Asks without blocking start-up; a desktop without the portal keeps what
// its GTK theme says.
void follow_color_scheme(GDBusConnection* bus);

}  // namespace kv::shell
