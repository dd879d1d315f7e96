#pragma once

// Opens a URL in the user's default browser through GIO: the handler is
// started from its desktop entry, never through a shell.

#include <string>
#include <string_view>
#include <vector>

#include "shell_port.h"

namespace kv::shell {

// The browser gets this process's environment without the variables named
// in `dropped`.
[[nodiscard]] Status open_in_browser(std::string_view url, const std::vector<std::string>& dropped);

}  // namespace kv::shell
