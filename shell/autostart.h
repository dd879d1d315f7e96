#pragma once

// Autostart as an XDG autostart entry: a desktop entry under
// $XDG_CONFIG_HOME/autostart that starts this program with its launch
// arguments at login.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell_port.h"

namespace kv::shell {

class Autostart {
 public:
  // `entry_name` is the file's name without ".desktop".
  Autostart(std::string entry_name, std::vector<std::string> launch_arguments);

  std::filesystem::path entry_path() const;
  [[nodiscard]] Result<bool> enabled() const;
  [[nodiscard]] Status set(bool on) const;

  // The entry's text for `program` (the AppImage when "APPIMAGE" is set, else
  // the running executable).
  std::string entry_text(const std::string& program) const;

 private:
  std::string entry_name_;
  std::vector<std::string> launch_arguments_;
};

// One argument of an Exec key, quoted and escaped as freedesktop.org's
// desktop-entry format asks: quoted when it holds a reserved character, with '"',
// '`', '$' and '\' escaped inside the quotes, then '%' doubled and the
// string-level escapes applied.
std::string exec_argument(std::string_view argument);

}  // namespace kv::shell
