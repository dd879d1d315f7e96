#pragma once

// Opens a URL in the user's default browser through GIO: the handler is
// started from its desktop entry, never through a shell.

#include <string_view>

#include "shell_port.h"

namespace kv::shell {

// `drop_variable`, when not null, names a variable of this process's
// environment that the browser does not get.
[[nodiscard]] Status open_in_browser(std::string_view url, const char* drop_variable);

}  // namespace kv::shell
