#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "environment.h"
#include "io_error.h"
#include "tunnel_values/tunnel_values.h"

namespace tunnel {
namespace {

using tunnel_values::failure;
using tunnel_values::success;

// Wiring value for a standard stream the child shares with the helper.
constexpr int kShared = -1;

// A descriptor on 0, 1 or 2 (possible when the helper was started with one
// of them closed) would be clobbered while the child's streams are wired, and
// a dup2 onto itself would keep close-on-exec set. Moving it higher avoids
// both.
int off_standard_streams(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

// Returns 0 or an errno value.
int open_null(UniqueFd& fd) {
  const int raw = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (raw < 0) return errno;
  const int moved = off_standard_streams(raw);
  if (moved < 0) return errno;
  fd.reset(moved);
  return 0;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Returns 0 or an errno value.
int open_pipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  const int read_fd = off_standard_streams(read.release());
  if (read_fd < 0) return errno;
  read.reset(read_fd);
  const int write_fd = off_standard_streams(write.release());
  if (write_fd < 0) return errno;
  write.reset(write_fd);
  pipe.read = std::move(read);
  pipe.write = std::move(write);
  return 0;
}

// Starts argv with the three given descriptors (or kShared) as its standard
// streams. Returns 0 and sets pid, or returns an errno value.
int spawn(const std::vector<std::string>& argv, int in, int out, int err, pid_t& pid) {
  if (argv.empty()) return EINVAL;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }

  int rc = 0;
  const int wiring[3] = {in, out, err};
  for (int target = 0; target < 3 && rc == 0; ++target) {
    if (wiring[target] != kShared) {
      rc = posix_spawn_file_actions_adddup2(&actions, wiring[target], target);
    }
  }
  // The helper runs as root for whoever started it, and that caller may
  // have left descriptors open without close-on-exec: none of them is the
  // tools' business.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The helper ignores SIGPIPE so that a vanished reader is a write error,
  // and blocks the stop signals while it changes the system; the programs
  // it starts must inherit neither. The stop signals may also have come
  // ignored from the helper's own caller (nohup).
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int number : {SIGPIPE, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&defaults, number);
  sigset_t mask;
  sigemptyset(&mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &mask);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  // Looked up through the helper's own PATH, which set_path has fixed. The
  // rest of the caller's environment (locale, shell start-up files, library
  // paths) must not steer a tool that runs as root.
  static const std::string path_entry = "PATH=" + std::string(kSearchPath);
  char* const environment[] = {const_cast<char*>(path_entry.c_str()), nullptr};
  if (rc == 0) rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environment);

  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Returns 0 and sets status, or returns an errno value.
int wait_for(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

struct Stream {
  UniqueFd fd;
  std::string* sink = nullptr;  // null: read and discarded
};

// Reads every stream to its end at the same time, so that a child blocked on
// a full pipe is never waited for while the helper reads the other one.
// Returns 0 or the errno value of a failed poll or read; the streams are
// closed either way.
int drain(std::vector<Stream>& streams) {
  char buffer[16384];
  for (;;) {
    std::vector<pollfd> polled;
    std::vector<Stream*> owners;
    for (Stream& stream : streams) {
      if (!stream.fd.valid()) continue;
      polled.push_back({stream.fd.get(), POLLIN, 0});
      owners.push_back(&stream);
    }
    if (polled.empty()) return 0;

    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      for (Stream& stream : streams) stream.fd.reset();
      return saved;
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (owners[i]->sink != nullptr) owners[i]->sink->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        owners[i]->fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int saved = errno;
        for (Stream& stream : streams) stream.fd.reset();
        return saved;
      }
    }
  }
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

}  // namespace

std::string error_text(std::string_view bytes) {
  const std::string text = tunnel_values::lossy_utf8(bytes);
  return std::string(tunnel_values::trim(text));
}

bool exited_successfully(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

Status run(const std::vector<std::string>& argv) {
  const std::string program = argv.empty() ? std::string() : argv.front();
  const auto io_failure = [&program](int err) { return failure(program + ": " + io_error_text(err)); };

  UniqueFd null;
  Pipe out;
  Pipe err;
  if (int rc = open_null(null); rc != 0) return io_failure(rc);
  if (int rc = open_pipe(out); rc != 0) return io_failure(rc);
  if (int rc = open_pipe(err); rc != 0) return io_failure(rc);

  pid_t pid = -1;
  const int spawn_error = spawn(argv, null.get(), out.write.get(), err.write.get(), pid);
  // The child holds its own copies; the helper must not, or the reads below
  // would never see the end of the streams.
  null.reset();
  out.write.reset();
  err.write.reset();
  if (spawn_error != 0) return io_failure(spawn_error);

  std::string errors;
  std::vector<Stream> streams;
  streams.push_back({std::move(out.read), nullptr});
  streams.push_back({std::move(err.read), &errors});
  const int read_error = drain(streams);

  int status = 0;
  if (int rc = wait_for(pid, status); rc != 0) return io_failure(rc);
  if (read_error != 0) return io_failure(read_error);
  if (!exited_successfully(status)) return failure(joined(argv) + ": " + error_text(errors));
  return success();
}

bool run_quiet(const std::vector<std::string>& argv) {
  UniqueFd null;
  if (open_null(null) != 0) return false;
  pid_t pid = -1;
  const int spawn_error = spawn(argv, null.get(), null.get(), null.get(), pid);
  null.reset();
  if (spawn_error != 0) return false;
  int status = 0;
  if (wait_for(pid, status) != 0) return false;
  return exited_successfully(status);
}

Result<InputChild> InputChild::start(const std::vector<std::string>& argv, Output output) {
  const bool capture = output == Output::kCaptureErrors;
  UniqueFd null;
  Pipe in;
  Pipe err;
  if (capture) {
    if (int rc = open_null(null); rc != 0) return failure(io_error_text(rc));
  }
  if (int rc = open_pipe(in); rc != 0) return failure(io_error_text(rc));
  if (capture) {
    if (int rc = open_pipe(err); rc != 0) return failure(io_error_text(rc));
  }

  pid_t pid = -1;
  const int spawn_error =
      spawn(argv, in.read.get(), capture ? null.get() : kShared, capture ? err.write.get() : kShared, pid);
  null.reset();
  in.read.reset();
  err.write.reset();
  if (spawn_error != 0) return failure(io_error_text(spawn_error));
  return InputChild(pid, std::move(in.write), std::move(err.read));
}

Status InputChild::write_all(std::string_view data) {
  if (!input_.valid()) return failure(io_error_text(EBADF));
  return tunnel::write_all(input_.get(), data);
}

void InputChild::close_input() { input_.reset(); }

Result<InputChild::Finished> InputChild::finish() {
  close_input();
  Finished finished;
  int read_error = 0;
  if (errors_.valid()) {
    std::vector<Stream> streams;
    streams.push_back({std::move(errors_), &finished.errors});
    read_error = drain(streams);
  }
  if (pid_ < 0) return failure(io_error_text(ECHILD));
  const int rc = wait_for(std::exchange(pid_, -1), finished.wait_status);
  if (rc != 0) return failure(io_error_text(rc));
  if (read_error != 0) return failure(io_error_text(read_error));
  return finished;
}

}  // namespace tunnel
