#pragma once

// The end of the program: exit with a status from any thread, and SIGTERM,
// SIGINT, SIGHUP and SIGQUIT on the same road with status 0, so that a
// logout, Ctrl+C or Ctrl+\ takes the tunnel down like the tray's "quit".

#include <functional>

namespace kv::shell {

class ExitRoad {
 public:
  // `finish(status)` runs once, on the main thread: the run handler's exit
  // event, then the end of the loop.
  explicit ExitRoad(std::function<void(int)> finish) : finish_(std::move(finish)) {}

  // Installs the signal sources on the main context. Once per process.
  void watch_signals();

  // Main thread: runs `finish` unless it already ran.
  void exit_now(int status);

  int status() const { return status_; }

 private:
  std::function<void(int)> finish_;
  bool finished_ = false;
  int status_ = 0;
};

}  // namespace kv::shell
