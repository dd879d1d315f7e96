#pragma once

// The two things start-up reads from the process before anything else exists:
// whether to start hidden, and the tray's language.

#include <functional>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view kHiddenArgument = "--hidden";

// True when one argument is exactly "--hidden", compared as bytes.
bool start_hidden_flag(const std::vector<std::string_view>& arguments);

// The first of LC_ALL, LC_MESSAGES and LANG that is set, valid UTF-8 and not
// empty decides: Arabic when it begins with "ar" in any letter case. `getenv`
// answers null for an unset variable.
bool tray_language_arabic(const std::function<const char*(const char*)>& getenv);

}  // namespace kv
