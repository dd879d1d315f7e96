#include "runtime.h"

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

Task<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace kv
