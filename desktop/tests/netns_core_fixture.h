#pragma once

// Shared by the connect, lifecycle and command tests. Their binaries re-run
// themselves inside netns_core.sh (netns_core_main.cc: the fake service over TLS,
// the real helper behind a fake pkexec, a sysfs of the test's own network
// namespace); where that cannot be had, the namespace cases skip themselves.

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.h"
#include "commands.h"
#include "fake_shell.h"
#include "helper.h"
#include "runtime.h"
#include "session.h"

extern char** environ;

namespace kv::testing {

using nlohmann::json;
using namespace std::chrono_literals;

inline bool in_namespace() { return std::getenv("KV_NETNS_CORE") != nullptr; }

// Why the namespace cases cannot run here.
inline std::string outside_why() {
  const char* why = std::getenv("KV_NETNS_SKIP");
  return why != nullptr ? why : "not started through netns_core.sh";
}

#define KV_NEEDS_NAMESPACE() \
  if (!::kv::testing::in_namespace()) GTEST_SKIP() << "needs the namespaces: " << ::kv::testing::outside_why()

inline std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The fake service's control API (tests/fake_service/README.md).
inline json control(const std::string& method, const std::string& path, const json& body = nullptr) {
  const char* base = std::getenv("KV_FAKE_CONTROL");
  if (base == nullptr) return nullptr;
  CURL* curl = curl_easy_init();
  std::string url = std::string(base) + path, answer, text = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!text.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) ADD_FAILURE() << "control " << method << " " << path << ": " << curl_easy_strerror(rc);
  return json::parse(answer, nullptr, false);
}

// "METHOD path" of every request the fake received whose path starts with
// `prefix`, in order.
inline std::vector<std::string> requests(const std::string& prefix = "/api/") {
  std::vector<std::string> out;
  json all = control("GET", "/requests");
  for (const auto& r : all) {
    std::string path = r["path"];
    if (path.rfind(prefix, 0) == 0) out.push_back(r["method"].get<std::string>() + " " + path);
  }
  return out;
}

inline std::filesystem::path pkexec_dir() { return std::getenv("KV_PKEXEC_DIR"); }

inline void pkexec_set(const std::string& name, const std::string& value) {
  std::ofstream(pkexec_dir() / name) << value;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The fake pkexec's calls: "start up <helper>", "end up 0", ...
inline std::vector<std::string> pkexec_log() {
  std::vector<std::string> lines;
  std::istringstream in(read_file(pkexec_dir() / "log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a program quietly (standard error to /dev/null); its exit status.
inline int run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a program wrote to its standard output (standard error to /dev/null).
inline std::string program_output(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "(no pipe)";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  if (started != 0) return "(not started)";
  waitpid(pid, nullptr, 0);
  return text;
}

// The control directory of the helper's stand-in tools (tests/tunnel/lib.sh).
inline const std::filesystem::path kStandins = "/usr/sbin/.kv";

// Makes the helper's stand-in call that matches the glob `call` kill the
// helper: before its work, which it then leaves undone, or with `after` once
// it is done.
inline void kill_helper_at(const std::string& call, bool after = false) {
  std::ofstream(kStandins / (after ? "signal_after" : "signal"), std::ios::app) << call << "\tKILL\n";
  if (!after) std::ofstream(kStandins / "fail", std::ios::app) << call << "\t\n";
}

inline void spare_the_helper() {
  for (const char* name : {"signal", "signal_after", "fail"}) std::filesystem::remove(kStandins / name);
}

// What is left of a tunnel, a line for each piece: the link, the helper's
// rules and the routes of table 51821 in each family, the resolvconf
// records. Empty when nothing is.
inline std::string tunnel_leftovers() {
  std::string left;
  if (interface_exists()) left += "link\n";
  for (std::string family : {"-4", "-6"}) {
    std::istringstream rules(program_output({"/usr/bin/ip", family, "rule", "show"}));
    for (std::string line; std::getline(rules, line);) {
      if (line.starts_with("32740:") || line.starts_with("32741:")) left += family + " rule " + line + "\n";
    }
    std::istringstream routes(program_output({"/usr/bin/ip", family, "route", "show", "table", "51821"}));
    for (std::string line; std::getline(routes, line);) left += family + " table 51821: " + line + "\n";
  }
  for (const auto& record : std::filesystem::directory_iterator(kStandins / "resolvconf")) {
    left += "resolvconf " + record.path().filename().string() + "\n";
  }
  return left;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One App over a fake shell, a fresh fake service state with one account,
// and a clean pkexec directory and network namespace.
class CoreFixture : public ::testing::Test {
 protected:
  static constexpr const char* kEmail = "user@example.com";

  void SetUp() override {
    if (!in_namespace()) return;
    control("POST", "/reset");
    control("POST", "/accounts", {{"email", kEmail}, {"balance_bytes", 5000000000}});
    token_ = control("POST", "/sessions", {{"email", kEmail}, {"client", "app"}})["token"];
    std::filesystem::remove_all(pkexec_dir());
    std::filesystem::create_directories(pkexec_dir());
    spare_the_helper();
    (void)run_program({"/usr/bin/ip", "link", "del", "kavelstrom"});
    std::filesystem::remove_all(data_dir());
  }

  void TearDown() override {
    if (runtime_) runtime_->shutdown();  // a background release may still use the App
    app_.reset();
    runtime_.reset();
  }

  // A fresh App (with a fresh run time and shell) in place of any earlier one.
  App& make_app(Session session, TrayRelabel relabel = {}) {
    TearDown();
    shell_ = std::make_unique<FakeShell>();
    runtime_ = std::make_unique<Runtime>();
    app_ = std::make_unique<App>(*shell_, *runtime_, std::move(session), std::move(relabel));
    return *app_;
  }
  FakeShell& shell() { return *shell_; }
  App& signed_in_app(std::optional<Device> device = std::nullopt) {
    return make_app(Session{token_, kEmail, std::move(device)});
  }

  // Runs make() (returning a Task<T>) on the workers and waits for its result.
  template <typename T, typename F>
  T await(F make, std::chrono::milliseconds limit = 60s) {
    auto out = std::make_shared<std::optional<T>>();
    TaskHandle handle = runtime_->spawn([out, make]() -> Task<void> {
      auto pending = make();
      out->emplace(co_await std::move(pending));
    });
    EXPECT_TRUE(handle.wait_blocking(limit)) << "the task did not end";
    EXPECT_TRUE(out->has_value());
    return std::move(**out);
  }

  void await_void(const std::function<Task<void>()>& make, std::chrono::milliseconds limit = 60s) {
    TaskHandle handle = runtime_->spawn([make]() -> Task<void> { return make(); });
    EXPECT_TRUE(handle.wait_blocking(limit)) << "the task did not end";
  }

  // Calls a command as the shell does and waits for its answer.
  CommandAnswer call(const std::string& name, const json& args = json::object(),
                     std::chrono::milliseconds limit = 60s) {
    struct Wait {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<CommandAnswer> answer;
    };
    auto wait = std::make_shared<Wait>();
    invoke_handler(*app_, name, args, [wait](CommandAnswer answer) {
      std::lock_guard lock(wait->mutex);
      wait->answer = std::move(answer);
      wait->cv.notify_all();
    });
    std::unique_lock lock(wait->mutex);
    EXPECT_TRUE(wait->cv.wait_for(lock, limit, [&] { return wait->answer.has_value(); })) << name;
    return wait->answer.value_or(CommandAnswer{false, "no answer"});
  }

  std::string token_;
  std::unique_ptr<FakeShell> shell_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<App> app_;
};

using Event = FakeShell::Event;

inline Event tunnel(const std::string& payload) { return Event{"tunnel", payload}; }

}  // namespace kv::testing
