#pragma once

// Starting the outside programs (ip, wg, resolvectl, resolvconf). Programs are
// started from an argument vector and looked up through PATH, never through a
// shell. A child sees only the three standard streams it is given (every
// other descriptor is closed in it, whatever its close-on-exec flag), gets
// an environment of the fixed PATH alone, and starts with an empty signal
// mask and the default handling of SIGPIPE, SIGTERM, SIGHUP, SIGINT and
// SIGQUIT.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel_values/descriptor.h"
#include "tunnel_values/result.h"

namespace tunnel {

using tunnel_values::Result;
using tunnel_values::Status;
using tunnel_values::UniqueFd;

// Runs argv with standard input on /dev/null, reads its standard output
// (discarded) and standard error together to their ends, then waits.
// Fails with "{argv[0]}: {I/O error}" when it cannot be started or waited for,
// and with "{argv joined by blanks}: {standard error, lossy UTF-8, trimmed}"
// when it exits with a status other than 0 or dies by a signal.
[[nodiscard]] Status run(const std::vector<std::string>& argv);

// Runs argv with all three standard streams on /dev/null; true only when it
// started and exited with status 0.
[[nodiscard]] bool run_quiet(const std::vector<std::string>& argv);

// tunnel_values::lossy_utf8, then trimmed of Unicode white space at both ends: how a failing
// program's standard error text is reported.
std::string error_text(std::string_view bytes);

// A child whose standard input is a pipe that the helper writes, for the
// programs that read a secret or a record from standard input.
class InputChild {
 public:
  enum class Output {
    kCaptureErrors,  // standard output on /dev/null, standard error captured
    kInherit,        // the helper's own standard output and standard error
  };

  struct Finished {
    int wait_status = 0;
    std::string errors;  // captured standard error, raw bytes
  };

  // Fails with the I/O error text alone when the program cannot be started.
  [[nodiscard]] static Result<InputChild> start(const std::vector<std::string>& argv, Output output);

  InputChild(InputChild&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)), errors_(std::move(other.errors_)) {}
  InputChild& operator=(InputChild&&) = delete;
  InputChild(const InputChild&) = delete;
  InputChild& operator=(const InputChild&) = delete;

  // Closes what is still open. A child that was not waited for is left to be
  // reaped when the helper exits: after a failed write the helper does not
  // wait for a program that may never read its input.
  ~InputChild() = default;

  bool has_input() const { return input_.valid(); }

  // Writes all of data, resuming after partial and interrupted writes. Fails
  // with the I/O error text ("failed to write whole buffer" when a write
  // writes nothing).
  [[nodiscard]] Status write_all(std::string_view data);

  void close_input();

  // Closes standard input, reads the captured standard error to its end and
  // waits. Fails with the I/O error text when the wait fails.
  [[nodiscard]] Result<Finished> finish();

 private:
  InputChild(pid_t pid, UniqueFd input, UniqueFd errors)
      : pid_(pid), input_(std::move(input)), errors_(std::move(errors)) {}

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd errors_;
};

// True for a wait status of a normal exit with status 0.
bool exited_successfully(int wait_status);

}  // namespace tunnel
