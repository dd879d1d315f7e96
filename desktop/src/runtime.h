#pragma once

// The async run time: worker threads that run the commands that wait, as
// C++20 coroutines on Asio, and a separate blocking pool for everything that
// holds a thread (child processes, /sys, name resolution, blocking HTTP).
// Exceptions never leave a task: they end it and are dropped at its boundary.
//
// GCC 12 destroys a temporary made by aggregate or lambda initialisation
// twice when its full expression holds co_await: a lambda that captures a
// std::string or a shared_ptr, or a braced struct with such members, written
// straight into `co_await runtime.run_blocking(...)` frees its captures twice.
// Name such a lambda first and pass the variable (copied, or moved in).
// std::string temporaries and capture-less lambdas are not affected.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace kv {

template <typename T>
using Task = asio::awaitable<T>;

namespace detail {

// Completion record shared by a spawned task and whoever waits for it.
struct TaskState {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  bool failed = false;
  std::vector<std::function<void()>> wakers;

  void finish(bool by_exception);
};

template <typename T>
using BlockingValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace detail

// Refers to one spawned task. Copies refer to the same task; a
// default-constructed handle counts as ended.
class TaskHandle {
 public:
  TaskHandle() = default;

  bool ended() const;
  // True when the task ended by an exception (which was dropped).
  bool failed() const;

  // From a coroutine: resumes when the task has ended or `timeout` has passed;
  // true when it ended.
  Task<bool> wait_for(std::chrono::milliseconds timeout) const;

  // The same for a thread outside the run time (never a worker: that would
  // hold a worker while it waits).
  bool wait_blocking(std::chrono::milliseconds timeout) const;

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class Runtime {
 public:
  // The blocking pool is large because a helper run waits for the user at the
  // authorisation dialog and a service request can take 25 seconds: neither
  // may keep the /sys reads or another command from running. Idle threads
  // cost next to nothing.
  static constexpr std::size_t kDefaultWorkers = 4;
  static constexpr std::size_t kDefaultBlocking = 64;

  explicit Runtime(std::size_t workers = kDefaultWorkers, std::size_t blocking = kDefaultBlocking);
  ~Runtime();  // shutdown()

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The worker threads' executor, for timers and for co_spawn.
  asio::any_io_executor executor() { return workers_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Starts `make_task()` (a callable that returns Task<void>) on the workers.
  // The callable is kept alive until the task ends, so a lambda coroutine may
  // use its captures. The handle may be dropped at once.
  template <typename F>
  TaskHandle spawn(F make_task);

  // Runs fn() on the blocking pool and resumes the caller on its own executor
  // with the result; absent when fn threw (void results give std::monostate).
  template <typename Fn>
  Task<std::optional<detail::BlockingValue<std::invoke_result_t<Fn&>>>> run_blocking(Fn fn);

  // Stops both pools: tasks not yet run are dropped, running handlers finish
  // (a blocking call in progress is waited for), then the threads are joined.
  // Idempotent; no task may start afterwards.
  void shutdown();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  std::once_flag shutdown_once_;
};

// Resumes after `duration` on the caller's executor.
Task<void> sleep_for(std::chrono::milliseconds duration);

template <typename F>
TaskHandle Runtime::spawn(F make_task) {
  auto state = std::make_shared<detail::TaskState>();
  asio::co_spawn(
      workers_.get_executor(),
      [make_task = std::move(make_task)]() mutable -> Task<void> { co_await make_task(); },
      [state](std::exception_ptr error) { state->finish(error != nullptr); });
  return TaskHandle(std::move(state));
}

template <typename Fn>
Task<std::optional<detail::BlockingValue<std::invoke_result_t<Fn&>>>> Runtime::run_blocking(Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  using V = detail::BlockingValue<R>;
  auto on_pool = [fn = std::move(fn)]() mutable -> Task<std::optional<V>> {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        co_return V{};
      } else {
        co_return std::optional<V>(fn());
      }
    } catch (...) {
      co_return std::nullopt;
    }
  };
  try {
    auto executor = blocking_.get_executor();
    co_return co_await asio::co_spawn(executor, std::move(on_pool), asio::use_awaitable);
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace kv
