#pragma once

#include <functional>
#include <string_view>

#include "tunnel_values/result.h"

namespace tunnel {

using tunnel_values::Status;

// What the command words do. The helper uses helper_actions(); tests put in
// their own so that dispatch and reporting can be checked without root.
struct Actions {
  std::function<Status()> up;
  std::function<Status()> down;
  std::function<bool()> link_up;
};

// bring_up, tear_down and link_exists.
Actions helper_actions();

// The first argument after the program name, or the empty text when there is
// none. When the program name or that argument is not UTF-8 the empty text is
// returned as well, so such an invocation only ever gets the usage text: no
// command word can match it, and nothing must start on a half-decoded one.
std::string_view command_word(int argc, const char* const* argv);

// Dispatches on `word`, compared byte for byte with "up", "down" and
// "status". An action's failure is written as "error: {message}\n" to
// standard error (status 1); `status` writes "up\n" or "down\n" to standard
// output (status 0). Anything else ends the process through usage().
//
// A status line that cannot be written turns into a failure like any other:
// "error: {I/O error}" on standard error and status 1, since the caller would
// otherwise read an empty answer as success. When the "error: " line itself
// cannot be written there is no one left to tell; the status stays 1.
int run_command(std::string_view word, const Actions& actions);
int run_command(std::string_view word);

// Writes the usage text to standard error and ends the process with status 2.
[[noreturn]] void usage();

// The `up` action: set_path, the root check, the bounded read of standard
// input and its validation, then the bring-up steps. Nothing on the system is
// changed before validation has passed.
Status bring_up();

}  // namespace tunnel
