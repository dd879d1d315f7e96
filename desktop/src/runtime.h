#pragma once

// The async run time: worker threads that run the commands that wait, as
// C++20 coroutines on Asio, and a separate blocking pool for everything that
// holds a thread (child processes, /sys, name resolution, blocking HTTP),
// whose threads start as the work needs them and end when they stand idle.
// Exceptions never leave a task: they end it and are dropped at its boundary
// (run_blocking writes the cause of one it turns into an absent result).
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
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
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

// A pool of threads for calls that block, up to `max_threads` at a time. A
// thread is started when a function is posted and no thread is free for it
// (below the maximum; at the maximum the function waits in the queue for the
// first thread that is done), and a thread that has stood idle for
// `idle_end` ends. A free thread is always the one that came back last, so
// an odd request now and then keeps to one thread and lets the others end:
// each thread that has run something keeps its own malloc cache and stack
// pages until it ends. Functions are started in the order they were posted.
class BlockingPool : public asio::execution_context {
 public:
  class executor_type;

  static constexpr std::chrono::milliseconds kIdleEnd = std::chrono::seconds(10);

  explicit BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_end = kIdleEnd);
  ~BlockingPool();  // stop(), join(), then the functions never run are dropped

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  executor_type get_executor() noexcept;

  // Threads end once their current function has returned; functions still
  // queued, or posted from now on, are not run.
  void stop();
  // Waits until every thread has ended. Never from a thread of the pool.
  void join();

  // What the pool holds now: its threads, and of them those waiting for work.
  std::size_t threads() const;
  std::size_t idle() const;
  // How many threads it has started so far.
  std::size_t started() const;

 private:
  struct Work {
    virtual ~Work() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct WorkOf final : Work {
    explicit WorkOf(F&& f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  struct Thread {
    std::thread thread;
    std::condition_variable wake;
    bool called = false;  // taken off the idle stack for queued work
  };

  void post(std::unique_ptr<Work> work);
  void serve(Thread& self);
  void end(std::unique_lock<std::mutex>& lock, Thread& self);

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_end_;
  mutable std::mutex mutex_;
  std::condition_variable all_ended_;
  std::deque<std::unique_ptr<Work>> queue_;
  std::list<Thread> threads_;
  std::vector<Thread*> idle_;  // the last to come back on top
  // Threads started or called for queued work that have not yet looked at
  // the queue: that many queued functions already have a thread coming.
  std::size_t coming_ = 0;
  std::size_t started_ = 0;
  bool stopped_ = false;
  // The last thread that ended, joined by the next one to end or by join().
  std::thread ended_;
};

class BlockingPool::executor_type {
 public:
  BlockingPool& query(asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  // Never runs f on the calling thread, not even on one of the pool's own.
  template <typename F>
  void execute(F&& f) const {
    pool_->post(std::make_unique<WorkOf<std::decay_t<F>>>(std::decay_t<F>(std::forward<F>(f))));
  }

  bool operator==(const executor_type&) const noexcept = default;

 private:
  friend class BlockingPool;
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}
  BlockingPool* pool_;
};

inline BlockingPool::executor_type BlockingPool::get_executor() noexcept { return executor_type(*this); }

class Runtime {
 public:
  // The blocking pool may grow large because a helper run waits for the user
  // at the authorisation dialog and a service request can take 25 seconds:
  // neither may keep the /sys reads or another command from running. Its
  // threads are started only when that many calls block at once.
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
  BlockingPool blocking_;
  std::once_flag shutdown_once_;
};

// Resumes after `duration` on the caller's executor.
Task<void> sleep_for(std::chrono::milliseconds duration);

// Inside a catch block only: writes the exception's cause to standard error
// as one line, "kavelstrom: ", `context`, ": " and what() (or "unknown
// exception"), so that an exception never turns into an error value or
// nothing without a trace.
void report_exception(std::string_view context) noexcept;

template <typename F>
TaskHandle Runtime::spawn(F make_task) {
  auto state = std::make_shared<detail::TaskState>();
  asio::co_spawn(
      workers_.get_executor(), [make_task = std::move(make_task)]() mutable -> Task<void> { co_await make_task(); },
      [state](const std::exception_ptr& error) { state->finish(error != nullptr); });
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
      report_exception("blocking work failed");
      co_return std::nullopt;
    }
  };
  try {
    auto executor = blocking_.get_executor();
    co_return co_await asio::co_spawn(executor, std::move(on_pool), asio::use_awaitable);
  } catch (...) {
    report_exception("blocking work failed");
    co_return std::nullopt;
  }
}

}  // namespace kv
