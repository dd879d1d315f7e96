#include "exit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <glib-unix.h>

namespace kv::shell {

namespace {

// The pipe through which the SIGQUIT handler wakes the main loop: read end,
// write end. Made once, before the handler is installed.
int quit_pipe[2] = {-1, -1};

// Async-signal-safe only: one byte into the pipe records the signal, and the
// main loop does the rest. A full pipe already holds a wake-up.
extern "C" void on_quit_signal(int) {
  const int saved = errno;
  const char byte = 'q';
  (void)!::write(quit_pipe[1], &byte, 1);
  errno = saved;
}

gboolean on_quit_readable(gint fd, GIOCondition, gpointer self) {
  char drained[64];
  while (::read(fd, drained, sizeof drained) > 0) {
  }
  static_cast<ExitRoad*>(self)->exit_now(0);
  return G_SOURCE_CONTINUE;
}

// GLib's signal source takes SIGTERM, SIGINT and SIGHUP but refuses SIGQUIT,
// which a terminal sends for Ctrl+\ and whose default ends the process at
// once, tunnel up. It gets a handler of its own on the same road.
void watch_quit_signal(ExitRoad& road) {
  if (quit_pipe[0] < 0 && ::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    quit_pipe[0] = quit_pipe[1] = -1;
    return;
  }
  g_unix_fd_add(quit_pipe[0], G_IO_IN, on_quit_readable, &road);
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGQUIT, &action, nullptr);
}

}  // namespace

void ExitRoad::watch_signals() {
  // GLib turns each signal into an ordinary event of the main loop, so the
  // tear-down runs on the main thread, not in a signal handler.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          static_cast<ExitRoad*>(self)->exit_now(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  watch_quit_signal(*this);
}

void ExitRoad::exit_now(int status) {
  if (finished_) return;
  finished_ = true;
  status_ = status;
  finish_(status);
}

}  // namespace kv::shell
