#include "helper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "environment.h"
#include "json_record.h"
#include "tunnel_values/descriptor.h"
#include "tunnel_values/tunnel_values.h"
#include "whole_file.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

using tunnel_values::UniqueFd;
using tunnel_values::read_to_end;
using tunnel_values::write_all;

constexpr std::size_t kMaxErrorBytes = 64 * 1024;  // kept of the helper's stderr
// The kernel shows an attribute in /sys in at most one page.
constexpr std::size_t kMaxCounterBytes = 4096;

// pkexec as PATH finds it: the first regular, executable file of that name
// in an absolute directory. A relative entry (".", "bin", and the empty one)
// names a place under the working directory, which may be shared with other
// users, and whatever pkexec we start receives the private key.
std::optional<std::string> find_on_path(std::string_view name) {
  std::string path_list;
  if (auto path = getenv_raw("PATH")) {
    path_list = *path;
  } else {
    char buffer[256];
    std::size_t n = confstr(_CS_PATH, buffer, sizeof buffer);
    path_list = n > 0 && n <= sizeof buffer ? std::string(buffer) : "/bin:/usr/bin";
  }
  for (const std::string_view dir : tunnel_values::split_path_list(path_list)) {
    if (!dir.starts_with('/')) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool copy_content(int from, int to) {
  return read_to_end(from, [to](std::string_view piece) { return write_all(to, piece).whole; }).at_end;
}

// Copies the helper out of the AppImage's mount to a place pkexec can run it
// from. pkexec runs the copy as root, so the directory and the copy must be
// ours alone: a directory or file another local user made (or a link they
// planted) could otherwise have their program run as root.
CodeResult<fs::path> copy_helper_out(const fs::path& helper) {
  const ErrorCode failed = ErrorCode::kTunnelFailed;
  fs::path base;
  if (auto runtime_dir = getenv_raw("XDG_RUNTIME_DIR")) {
    base = *runtime_dir;
  } else if (auto tmp = getenv_raw("TMPDIR")) {
    base = *tmp;
  } else {
    base = "/tmp";
  }
  const fs::path dir = base / "kavelstrom";
  std::error_code ignored;
  fs::create_directories(dir, ignored);

  const char* dir_text = dir.empty() ? "." : dir.c_str();
  UniqueFd dir_fd(::open(dir_text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.valid()) return failed;
  struct stat info {};
  if (::fstat(dir_fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return failed;
  if (::fchmod(dir_fd.get(), 0700) != 0) return failed;
  if (::fstat(dir_fd.get(), &info) != 0 || (info.st_mode & 07777) != 0700) return failed;

  UniqueFd source(::open(helper.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat source_info {};
  if (!source.valid() || ::fstat(source.get(), &source_info) != 0 || !S_ISREG(source_info.st_mode)) return failed;
  const mode_t source_mode = source_info.st_mode & 07777;

  // Not truncated before the checks: a planted name must not cost a file.
  UniqueFd copy(
      ::openat(dir_fd.get(), kHelperFileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, source_mode & 0777));
  if (!copy.valid()) return failed;
  struct stat copy_info {};
  if (::fstat(copy.get(), &copy_info) != 0 || !S_ISREG(copy_info.st_mode) || copy_info.st_uid != ::geteuid() ||
      copy_info.st_nlink != 1) {
    return failed;
  }
  if (::ftruncate(copy.get(), 0) != 0 || ::fchmod(copy.get(), source_mode) != 0) return failed;
  if (!copy_content(source.get(), copy.get())) return failed;
  (void)::fchmod(copy.get(), 0700);
  return dir / kHelperFileName;
}

std::string read_errors(int fd) {
  std::string errors;
  // Read to the end so the helper never blocks on a full pipe; keep a
  // bounded part of it.
  (void)read_to_end(fd, [&errors](std::string_view piece) {
    errors.append(piece.substr(0, kMaxErrorBytes - std::min(kMaxErrorBytes, errors.size())));
    return true;
  });
  return errors;
}

// The result of one call that sets up the start of pkexec. A test build
// lets a test turn it into a failure.
int set_up(const char* call, int result) {
#ifdef KV_TEST_SEAMS
  if (spawn_setup_seam) {
    if (const int forced = spawn_setup_seam(call); forced != 0) return forced;
  }
#else
  (void)call;
#endif
  return result;
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool have_actions = false;
  bool have_attributes = false;
  SpawnSetup() {
    have_actions = set_up("posix_spawn_file_actions_init", posix_spawn_file_actions_init(&actions)) == 0;
    have_attributes = set_up("posix_spawnattr_init", posix_spawnattr_init(&attributes)) == 0;
  }
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attributes) posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Wires pkexec's standard streams (standard input from `input_fd`, or
// /dev/null when it is -1; standard error to `error_fd`) and its signal
// state. False when any of it failed: a start without all of it could hand
// one of our descriptors to a process that runs as root.
bool wire(SpawnSetup& setup, int input_fd, int error_fd) {
  if (!setup.have_actions || !setup.have_attributes) return false;
  posix_spawn_file_actions_t* actions = &setup.actions;
  const int input_wired =
      input_fd >= 0 ? set_up("posix_spawn_file_actions_adddup2", posix_spawn_file_actions_adddup2(actions, input_fd, 0))
                    : set_up("posix_spawn_file_actions_addopen",
                             posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0));
  const bool streams_wired =
      input_wired == 0 &&
      set_up("posix_spawn_file_actions_addopen",
             posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0)) == 0 &&
      set_up("posix_spawn_file_actions_adddup2", posix_spawn_file_actions_adddup2(actions, error_fd, 2)) == 0;
  // The libraries under the window (GTK, WebKit, libcurl) and our own file
  // reads open descriptors without close-on-exec; none of them may reach a
  // process that runs as root.
  if (!streams_wired ||
      set_up("posix_spawn_file_actions_addclosefrom_np", posix_spawn_file_actions_addclosefrom_np(actions, 3)) != 0) {
    return false;
  }
  // We ignore SIGPIPE and run on pool threads that block every signal; the
  // child must start with neither.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_t* attributes = &setup.attributes;
  return set_up("posix_spawnattr_setsigdefault", posix_spawnattr_setsigdefault(attributes, &defaults)) == 0 &&
         set_up("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(attributes, &empty)) == 0 &&
         set_up("posix_spawnattr_setflags",
                posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) == 0;
}

}  // namespace

std::string tunnel_config_json(const TunnelConfig& config) { return record_json(config); }

CodeResult<fs::path> own_program_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return ErrorCode::kTunnelFailed;
  return exe.parent_path();
}

HelperRun run_helper_to_end(const fs::path& program_dir, std::string_view action,
                            const std::optional<std::string>& input) {
  fs::path helper = program_dir / kHelperFileName;
  if (getenv_raw("APPIMAGE")) {
    auto copy = copy_helper_out(helper);
    if (!copy) return {copy.fault()};
    helper = *copy;
  }

  auto pkexec = find_on_path("pkexec");
  if (!pkexec) return {ErrorCode::kHelperMissing};

  int input_pipe[2] = {-1, -1};
  int error_pipe[2] = {-1, -1};
  if (input && ::pipe2(input_pipe, O_CLOEXEC) != 0) return {ErrorCode::kHelperMissing};
  UniqueFd input_read(input_pipe[0]), input_write(input_pipe[1]);
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return {ErrorCode::kHelperMissing};
  UniqueFd error_read(error_pipe[0]), error_write(error_pipe[1]);

  SpawnSetup setup;
  if (!wire(setup, input ? input_read.get() : -1, error_write.get())) return {ErrorCode::kHelperMissing};

  std::string helper_text = helper.string();
  std::string action_text(action);
  char* argv[] = {pkexec->data(), helper_text.data(), action_text.data(), nullptr};
  // pkexec finds the session's authentication agent through polkit and its
  // own text agent through the terminal: it needs nothing of our
  // environment. What it would keep of it, it checks, and a SHELL not listed
  // in /etc/shells or a locale value holding "/", "%" or ".." makes it refuse
  // the whole run with 127, which reads as a refused authorisation.
  std::string path = "PATH=" + std::string(tunnel_values::kSearchPath);
  char* environment[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, pkexec->c_str(), &setup.actions, &setup.attributes, argv, environment) != 0) {
    return {ErrorCode::kHelperMissing};
  }
  input_read.reset();
  error_write.reset();

  // A failed write only ends the writing: a helper that stops reading early
  // fails on its own, and its exit status tells.
  if (input) (void)write_all(input_write.get(), *input);
  input_write.reset();
  std::string errors = read_errors(error_read.get());
  error_read.reset();

  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return {ErrorCode::kTunnelFailed};
  }
  // The helper answers with 0, 1 or 2, having rolled back on failure; any
  // other end (a signal, a crash) may have come half-way through its work.
  bool ended_by_helper = false;
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 126 || code == 127) return {ErrorCode::kHelperDenied};
    if (code == 0) return {no_error()};
    ended_by_helper = code == 1 || code == 2;
  }
  std::string text(tunnel_values::trim(tunnel_values::lossy_utf8(errors)));
  std::string line = std::string(kHelperFileName) + ": " + text + "\n";
  (void)write_all(STDERR_FILENO, line);
  const ErrorCode error =
      text.find(tunnel_values::kWgMissing) != std::string::npos ? ErrorCode::kWgMissing : ErrorCode::kTunnelFailed;
  return {error, !ended_by_helper};
}

CodeStatus run_helper(const fs::path& program_dir, std::string_view action, const std::optional<std::string>& input) {
  return run_helper_to_end(program_dir, action, input).status;
}

CodeStatus run_helper(std::string_view action, const std::optional<std::string>& input) {
  auto dir = own_program_dir();
  if (!dir) return dir.fault();
  return run_helper(*dir, action, input);
}

bool interface_exists(const fs::path& sys_class_net) {
  struct stat info {};
  return ::stat((sys_class_net / kInterface).c_str(), &info) == 0;
}

std::uint64_t read_counter(std::string_view name, const fs::path& sys_class_net) {
  const std::optional<std::string> read =
      read_whole_file(sys_class_net / kInterface / "statistics" / std::string(name), kMaxCounterBytes);
  if (!read) return 0;
  const std::string& bytes = *read;
  if (tunnel_values::lossy_utf8(bytes) != bytes) return 0;
  std::string_view text = tunnel_values::trim(bytes);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

CodeStatus tunnel_down(const fs::path& sys_class_net) {
  if (!interface_exists(sys_class_net)) return no_error();
  return run_helper("down", std::nullopt);
}

CodeStatus helper_up_task(const TunnelConfig& config) {
  auto dir = own_program_dir();
  if (!dir) return dir.fault();
  HelperRun up = run_helper_to_end(*dir, "up", tunnel_config_json(config));
  // Whatever the helper had made before it was stopped stays until a `down`
  // removes it.
  if (up.cut_short) (void)tunnel_down();
  return up.status;
}

Counters read_counters_task() { return Counters{read_counter("rx_bytes"), read_counter("tx_bytes")}; }

CodeStatus tunnel_down_task() { return tunnel_down(); }

void ignore_broken_pipe_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace kv
