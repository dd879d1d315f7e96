/*
 * Carries work from any thread to the main thread. post appends under the mutex and schedules one
 * idle source only when none is pending. drain swaps the whole deque out and runs it in order
 * outside the lock, so functions may post again. call builds on post and a condition variable to
 * run a function on the main thread and wait for its Status. end drops queued work and wakes
 * waiters. start must record the main thread first.
 */
#include "main_queue.h"

#include <memory>

#include <glib.h>

namespace kv::shell {

void MainQueue::start() {
  std::lock_guard lock(mutex_);
  main_thread_ = std::this_thread::get_id();
}

bool MainQueue::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_ == std::this_thread::get_id();
}

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  queue_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  // One idle source drains the whole queue; G_PRIORITY_DEFAULT keeps answers
  // from waiting behind redraws.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        static_cast<MainQueue*>(self)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    batch.swap(queue_);
  }
  for (auto& fn : batch) {
    // Checked before each function, so if one function ends the queue, the rest of the batch is
    // skipped.
    if (ended()) return;
    fn();
  }
}

Status MainQueue::call(const std::function<Status()>& fn) {
  // On the main thread, fn runs directly: waiting here would block the very thread that must drain
  // the queue.
  if (on_main_thread()) {
    if (ended()) return failure("the event loop has ended");
    return fn();
  }
  struct Pending {
    bool done = false;
    Status result = failure("the event loop has ended");
  };
  auto pending = std::make_shared<Pending>();
  post([this, pending, &fn] {
    Status result = fn();
    // The result and flag are written under the mutex the caller waits on, so the notification
    // cannot be missed.
    std::lock_guard lock(mutex_);
    pending->result = std::move(result);
    pending->done = true;
    done_cv_.notify_all();
  });
  std::unique_lock lock(mutex_);
  done_cv_.wait(lock, [&] { return pending->done || ended_; });
  if (!pending->done) return failure("the event loop has ended");
  return pending->result;
}

void MainQueue::end() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(queue_);
    done_cv_.notify_all();
  }
  // Destroyed outside the lock: a dropped function may own objects whose
  // clean-up posts again.
}

bool MainQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace kv::shell
