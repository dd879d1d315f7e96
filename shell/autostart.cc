/*
 * Writes, checks and removes an XDG autostart desktop entry that starts this program at login.
 * program_path takes the AppImage path from APPIMAGE, or else resolves /proc/self/exe. entry_text
 * builds the entry, passing each Exec word through exec_argument. set writes the file under the
 * user config directory's autostart folder or deletes it, and enabled reports whether a regular
 * file is there. Every error comes back as a failure message.
 */
#include "autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "identity.h"

namespace kv::shell {

namespace {

// An argument holding any of these characters is wrapped in double quotes, and so is an empty
// argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// An empty result means the path could not be found, and set() turns that into a failure.
std::string program_path() {
  const char* appimage = g_getenv("APPIMAGE");
  if (appimage != nullptr && *appimage != '\0') return appimage;
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : exe.string();
}

std::string errno_text(const std::string& what, int number) { return what + ": " + std::strerror(number); }

}  // namespace

// Trace for a\b: the backslash forces quotes and is escaped inside them, giving "a\\b". The second
// pass then doubles each backslash again, giving "a\\\\b". Trace for 50%: nothing is reserved, so
// there are no quotes and the result is 50%%.
std::string exec_argument(std::string_view argument) {
  std::string quoted;
  const bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';

  // This pass runs after quoting, so the backslashes that quoting added are escaped a second time.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '%': value += "%%"; break;
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

Autostart::Autostart(std::string entry_name, std::vector<std::string> launch_arguments)
    : entry_name_(std::move(entry_name)), launch_arguments_(std::move(launch_arguments)) {}

std::filesystem::path Autostart::entry_path() const {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (entry_name_ + ".desktop");
}

std::string Autostart::entry_text(const std::string& program) const {
  std::string exec = exec_argument(program);
  for (const std::string& argument : launch_arguments_) {
    exec += ' ';
    exec += exec_argument(argument);
  }
  // Appended piece by piece: GCC 12 warns (falsely) about "text" + string.
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=";
  text += config::kProductName;
  text += "\nComment=";
  text += config::kPackageDescription;
  text += "\nExec=";
  text += exec;
  text += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<bool> Autostart::enabled() const {
  std::error_code error;
  const bool exists = std::filesystem::is_regular_file(entry_path(), error);
  // A no-such-file error is not a failure: the entry is simply absent, so the answer is false.
  if (error && error != std::errc::no_such_file_or_directory) return failure(error.message());
  return exists;
}

Status Autostart::set(bool on) const {
  const std::filesystem::path path = entry_path();
  if (!on) {
    // Removing an entry that is already gone (ENOENT) counts as success, so turning autostart off
    // twice is harmless.
    if (g_remove(path.c_str()) != 0 && errno != ENOENT) return failure(errno_text(path.string(), errno));
    return success();
  }
  const std::string program = program_path();
  if (program.empty()) return failure("cannot find the program's own path");
  // The directory is created with mode 0700 only when it is missing; an existing directory is not
  // an error.
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0) {
    return failure(errno_text(path.parent_path().string(), errno));
  }
  const std::string text = entry_text(program);
  GError* error = nullptr;
  // Written to a temporary file and renamed, so a login never finds half an entry.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    // The message is copied out before the GError is freed.
    std::string message = error->message;
    g_error_free(error);
    return failure(message);
  }
  return success();
}

}  // namespace kv::shell
