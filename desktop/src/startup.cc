/*
 * Reads two start-up choices from the process: whether any argument asks to start hidden, and
 * whether the locale variables, checked in priority order, choose Arabic for the tray.
 */
#include "startup.h"

#include <array>

#include "unicode_text.h"

namespace kv {

bool start_hidden_flag(const std::vector<std::string_view>& arguments) {
  for (std::string_view argument : arguments) {
    if (argument == kHiddenArgument) return true;
  }
  return false;
}

bool tray_language_arabic(const std::function<const char*(const char*)>& getenv) {
  constexpr std::array<const char*, 3> kVariables = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : kVariables) {
    const char* raw = getenv(name);
    if (raw == nullptr) continue;
    std::string_view value(raw);
    if (value.empty() || !valid_utf8(value)) continue;
    // The first usable variable decides even when it is not Arabic: LC_ALL="en_US.UTF-8" gives
    // false without LANG being read.
    return value.size() >= 2 && ascii_lower(value[0]) == 'a' && ascii_lower(value[1]) == 'r';
  }
  return false;
}

}  // namespace kv
