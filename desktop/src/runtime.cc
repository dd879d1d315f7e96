#include "runtime.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

namespace kv {

namespace detail {

void TaskState::finish(bool by_exception) {
  std::vector<std::function<void()>> to_wake;
  {
    std::lock_guard lock(mutex);
    ended = true;
    failed = by_exception;
    to_wake.swap(wakers);
  }
  ended_cv.notify_all();
  for (auto& wake : to_wake) wake();
}

}  // namespace detail

namespace {

// Runs on a strand of its own: the timer is started and cancelled only from
// that strand, so the waker of a task that ends on another thread cannot race
// the start of the wait.
Task<bool> wait_on_strand(std::shared_ptr<detail::TaskState> state, std::chrono::milliseconds timeout) {
  auto strand = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(strand, timeout);
  {
    std::lock_guard lock(state->mutex);
    if (state->ended) co_return true;
    state->wakers.push_back([strand, weak = std::weak_ptr<asio::steady_timer>(timer)] {
      asio::post(strand, [weak] {
        if (auto timer = weak.lock()) timer->cancel();
      });
    });
  }
  asio::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  std::lock_guard lock(state->mutex);
  co_return state->ended;
}

}  // namespace

bool TaskHandle::ended() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->ended;
}

bool TaskHandle::failed() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->failed;
}

Task<bool> TaskHandle::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) co_return true;
  auto executor = co_await asio::this_coro::executor;
  try {
    auto strand = asio::make_strand(executor);
    auto waiting = wait_on_strand(state_, timeout);
    co_return co_await asio::co_spawn(strand, std::move(waiting), asio::use_awaitable);
  } catch (...) {
    co_return ended();
  }
}

bool TaskHandle::wait_blocking(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->ended_cv.wait_for(lock, timeout, [this] { return state_->ended; });
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_end)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_end_(idle_end) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
  // Dropping a coroutine's frame may post its unwinding here again: those
  // are dropped in turn, until nothing is left.
  for (;;) {
    std::unique_ptr<Work> dropped;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      dropped = std::move(queue_.front());
      queue_.pop_front();
    }
  }
}

void BlockingPool::post(std::unique_ptr<Work> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (stopped_ || queue_.size() <= coming_) return;
  if (!idle_.empty()) {
    Thread* next = idle_.back();
    idle_.pop_back();
    next->called = true;
    ++coming_;
    next->wake.notify_one();
    return;
  }
  if (threads_.size() >= max_threads_) return;
  Thread& added = threads_.emplace_back();
  // The pool's threads take no signals, as the workers' do not: a new thread
  // starts with the signal mask of the thread that starts it.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    added.thread = std::thread([this, &added] { serve(added); });
    ++coming_;
    ++started_;
  } catch (const std::system_error&) {
    // No thread now: the function waits for the next thread that is done,
    // or for the next post to start one.
    threads_.pop_back();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void BlockingPool::serve(Thread& self) {
  std::unique_lock lock(mutex_);
  bool coming = true;  // started for a function in the queue
  for (;;) {
    if (coming) --coming_;
    coming = false;
    if (stopped_) break;
    if (!queue_.empty()) {
      std::unique_ptr<Work> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work->run();
      work.reset();
      lock.lock();
      continue;
    }
    idle_.push_back(&self);
    const bool woken = self.wake.wait_for(lock, idle_end_, [&] { return self.called || stopped_; });
    if (self.called) {
      self.called = false;
      coming = true;
      continue;
    }
    idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
    if (!woken) break;  // idle for idle_end_
  }
  end(lock, self);
}

void BlockingPool::end(std::unique_lock<std::mutex>& lock, Thread& self) {
  std::thread previous = std::move(ended_);
  ended_ = std::move(self.thread);
  threads_.remove_if([&self](const Thread& t) { return &t == &self; });
  if (threads_.empty()) all_ended_.notify_all();
  lock.unlock();
  if (previous.joinable()) previous.join();
}

void BlockingPool::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (Thread& t : threads_) t.wake.notify_one();
}

void BlockingPool::join() {
  std::thread last;
  {
    std::unique_lock lock(mutex_);
    all_ended_.wait(lock, [this] { return threads_.empty(); });
    last = std::move(ended_);
  }
  if (last.joinable()) last.join();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t BlockingPool::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(workers == 0 ? 1 : workers), blocking_(blocking == 0 ? 1 : blocking) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  std::call_once(shutdown_once_, [this] {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
  });
}

void report_exception(std::string_view context) noexcept {
  const int length = static_cast<int>(context.size());
  try {
    throw;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavelstrom: %.*s: %s\n", length, context.data(), e.what());
  } catch (...) {
    std::fprintf(stderr, "kavelstrom: %.*s: unknown exception\n", length, context.data());
  }
}

Task<void> sleep_for(std::chrono::milliseconds duration) {
  // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): the analyzer misses the coroutine frame set-up
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace kv
