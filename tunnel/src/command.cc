#include "command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "environment.h"
#include "io_error.h"
#include "process.h"
#include "system.h"
#include "tunnel_values/unicode.h"
#include "validate.h"

namespace tunnel {
namespace {

using tunnel_values::failure;

constexpr std::string_view kUsage =
    "usage: kavelstrom-tunnel <command>\n"
    "  up (config JSON on stdin) | down | status\n";

// Writes all of `data`, resuming after partial and interrupted writes.
// Returns the I/O error text on failure.
std::optional<std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return std::string(kShortWriteText);
    } else if (errno != EINTR) {
      return io_error_text(errno);
    }
  }
  return std::nullopt;
}

int report_failure(const std::string& message) {
  (void)write_all(STDERR_FILENO, "error: " + message + "\n");
  return 1;
}

int report(const Status& status) { return status.ok() ? 0 : report_failure(status.error()); }

}  // namespace

Actions helper_actions() { return Actions{bring_up, tear_down, link_exists}; }

std::string_view command_word(int argc, const char* const* argv) {
  if (argc < 2) return {};
  if (!tunnel_values::valid_utf8(argv[0]) || !tunnel_values::valid_utf8(argv[1])) return {};
  return argv[1];
}

int run_command(std::string_view word, const Actions& actions) {
  if (word == "up") return report(actions.up());
  if (word == "down") return report(actions.down());
  if (word == "status") {
    if (const auto fault = write_all(STDOUT_FILENO, actions.link_up() ? "up\n" : "down\n")) {
      return report_failure(*fault);
    }
    return 0;
  }
  usage();
}

int run_command(std::string_view word) { return run_command(word, helper_actions()); }

void usage() {
  (void)write_all(STDERR_FILENO, kUsage);
  std::exit(2);
}

Status bring_up() {
  set_path();
  if (!is_root()) return failure("must run as root (pkexec)");
  const auto input = read_config_input(STDIN_FILENO);
  if (!input) return failure(input.error());
  const auto config = validate(*input);
  if (!config) return failure(config.error());
  return bring_up_steps(*config);
}

}  // namespace tunnel
