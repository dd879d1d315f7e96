#pragma once

namespace tunnel {

// Replaces PATH with the helper's fixed search path before any program is
// looked up or started.
void set_path();

// True when the effective user id in /proc/self/status is 0.
bool is_root();

}  // namespace tunnel
