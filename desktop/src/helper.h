#pragma once

// The desktop program's side of the privileged helper: running it through
// pkexec for one action, and the /sys probes that need no helper. Everything
// here blocks its thread (on a child process, the authorisation dialog or a
// read of /sys), so the flows run it on the run time's blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_code.h"
#include "tunnel_values/names.h"
#include "tunnel_values/result.h"
#include "tunnel_values/tunnel_config.h"

namespace kv {

using tunnel_values::Error;
using tunnel_values::Result;
using tunnel_values::Status;

using tunnel_values::kHelperFileName;
using tunnel_values::kInterface;
inline constexpr const char* kSysClassNet = "/sys/class/net";

using tunnel_values::TunnelConfig;

// One compact JSON object, keys in the order of the fields, "dns" null when
// absent.
std::string tunnel_config_json(const TunnelConfig& config);

// The directory of the running program's executable (/proc/self/exe).
[[nodiscard]] CodeResult<std::filesystem::path> own_program_dir();

// Runs "pkexec <helper> <action>" with `input` on the helper's standard input
// (/dev/null when absent), standard output on /dev/null and standard error
// captured. The helper lies in `program_dir`; under an AppImage ("APPIMAGE"
// set) it is first copied to "kavelstrom" under $XDG_RUNTIME_DIR (else
// $TMPDIR, else /tmp), a directory that must be ours, not a link, and mode
// 0700. Success, or one code: kHelperMissing (pkexec cannot be started, or
// a call that sets up its start fails), kHelperDenied (pkexec exit status
// 126 or 127), kWgMissing (the helper's error text holds "wg_missing") or
// kTunnelFailed. On any other failure of the helper it writes
// "kavelstrom-tunnel: <its trimmed standard error>" to our standard error.
// No time limit: it waits as long as pkexec runs. pkexec is looked up in the
// absolute directories of our PATH only, and it gets an environment of a
// fixed PATH alone.
[[nodiscard]] CodeStatus run_helper(const std::filesystem::path& program_dir, std::string_view action,
                                    const std::optional<std::string>& input);
// The same with own_program_dir(); kTunnelFailed when it is unknown.
[[nodiscard]] CodeStatus run_helper(std::string_view action, const std::optional<std::string>& input);

// run_helper's outcome, and whether the run was cut short: pkexec ran but
// ended neither with the helper's own answer (0, 1 or 2) nor with 126 or 127
// (nothing started), that is by a signal or with any other status. Such a
// helper may have stopped half-way through its changes, before its own
// roll-back.
struct HelperRun {
  CodeStatus status;
  bool cut_short = false;
};
[[nodiscard]] HelperRun run_helper_to_end(const std::filesystem::path& program_dir, std::string_view action,
                                          const std::optional<std::string>& input);

#ifdef KV_TEST_SEAMS
// Test builds only: run_helper hands the name of every call that sets up the
// start of pkexec ("posix_spawnattr_setflags", ...) to spawn_setup_seam, when
// set, and takes a return other than 0 for that call's failure.
inline std::function<int(std::string_view call)> spawn_setup_seam;
#endif

// True when <sys_class_net>/kavelstrom exists (links followed).
bool interface_exists(const std::filesystem::path& sys_class_net = kSysClassNet);

// <sys_class_net>/kavelstrom/statistics/<name> as an unsigned decimal; 0 on
// any failure (missing, not UTF-8, empty, a sign other than "+", overflow).
std::uint64_t read_counter(std::string_view name, const std::filesystem::path& sys_class_net = kSysClassNet);

// The helper's `down`, only when the interface exists; success without
// starting anything otherwise. Also called on the main thread at exit.
[[nodiscard]] CodeStatus tunnel_down(const std::filesystem::path& sys_class_net = kSysClassNet);

// The blocking tasks the flows run on the blocking pool. helper_up_task runs
// the helper's `up` and, when that was cut short, tunnel_down before it
// returns the outcome of `up`.
[[nodiscard]] CodeStatus helper_up_task(const TunnelConfig& config);
struct Counters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};
Counters read_counters_task();
[[nodiscard]] CodeStatus tunnel_down_task();

// Start-up calls this once: a write into a pipe whose reader has gone (a
// helper that exited early) must fail, not end the program. Children get the
// default handling back.
void ignore_broken_pipe_signal();

}  // namespace kv
