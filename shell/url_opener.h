#pragma once

// Opens a URL in the user's default browser through GIO: the handler is
// started from its desktop entry, never through a shell.

#include <string_view>

#include "shell_port.h"

namespace kv::shell {

[[nodiscard]] Status open_in_browser(std::string_view url);

}  // namespace kv::shell
