#pragma once

#include <string_view>

#include "tunnel_values/names.h"

namespace tunnel {

// The only directories programs are looked up in, and the only environment
// the programs started for `up` and `down` get.
using tunnel_values::kSearchPath;

// Replaces PATH with the helper's fixed search path before any program is
// looked up or started.
void set_path();

// True when the effective user id in /proc/self/status is 0.
bool is_root();

// The decision of is_root on the text of a status file: the first line that
// starts with "Uid:", split at runs of Unicode white space, has "0" as its
// third piece. Text that is not UTF-8 gives false.
bool effective_uid_is_root(std::string_view status_text);

}  // namespace tunnel
