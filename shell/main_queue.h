#pragma once

// The one road from any thread to the GTK main thread. Everything posted
// runs there in the order it was posted, so command answers and events reach
// the page in the order the core produced them.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "shell_port.h"

namespace kv::shell {

class MainQueue {
 public:
  // Called on the main thread before the loop runs.
  void start();

  bool on_main_thread() const;

  // Runs `fn` on the main thread later, never at once; dropped after end().
  void post(std::function<void()> fn);

  // Runs `fn` on the main thread and waits for it: at once when called there,
  // else through the queue. Fails without waiting (or stops waiting) once
  // end() has been called.
  [[nodiscard]] Status call(const std::function<Status()>& fn);

  // The loop is ending: queued work is dropped and every waiting call fails.
  void end();
  bool ended() const;

 private:
  void drain();

  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool ended_ = false;
  std::thread::id main_thread_;
};

}  // namespace kv::shell
