#include "exit_signals.h"

#include <csignal>

#include <glib-unix.h>

namespace kv::shell {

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
}

void ExitRoad::exit_now(int status) {
  if (finished_) return;
  finished_ = true;
  status_ = status;
  finish_(status);
}

}  // namespace kv::shell
