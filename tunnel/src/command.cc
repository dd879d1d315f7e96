/*
 * Dispatches a command word to injectable up, down and status actions and turns each outcome into
 * an exit code: 0 on success, 1 after printing "error: ..." to standard error, 2 after usage. The
 * word-only overload binds the real bring_up, tear_down and link_exists.
 */
#include "command.h"

#include <unistd.h>

#include <cstdlib>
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

int report_failure(const std::string& message) {
  (void)write_all(STDERR_FILENO, "error: " + message + "\n");
  return 1;
}

int report(const Status& status) { return status.ok() ? 0 : report_failure(status.error()); }

}  // namespace

Actions helper_actions() { return Actions{bring_up, tear_down, link_exists}; }

std::string_view command_word(int argc, const char* const* argv) {
  if (argc < 2) return {};
  // Fewer than two arguments or invalid UTF-8 give an empty word, which run_command sends to
  // usage.
  if (!tunnel_values::valid_utf8(argv[0]) || !tunnel_values::valid_utf8(argv[1])) return {};
  return argv[1];
}

int run_command(std::string_view word, const Actions& actions) {
  if (word == "up") return report(actions.up());
  if (word == "down") return report(actions.down());
  if (word == "status") {
    // Status exits 0 whether the link is up or down; only a failed stdout write gives 1.
    if (const Status written = write_all(STDOUT_FILENO, actions.link_up() ? "up\n" : "down\n"); !written) {
      return report_failure(written.error());
    }
    return 0;
  }
  // usage exits the process with status 2, so this call never returns.
  usage();
}

int run_command(std::string_view word) { return run_command(word, helper_actions()); }

void usage() {
  (void)write_all(STDERR_FILENO, kUsage);
  std::exit(2);
}

Status bring_up() {
  set_path();
  // Root is checked before standard input is read, and validation passes before any step runs.
  if (!is_root()) return failure("must run as root (pkexec)");
  const auto input = read_config_input(STDIN_FILENO);
  if (!input) return failure(input.error());
  const auto config = validate(*input);
  if (!config) return failure(config.error());
  return bring_up_steps(*config);
}

}  // namespace tunnel
