// The window shell's parts that need no display: the main-thread queue, the
// replies that wait for the core, the autostart entry, the page's policy,
// the web view's languages, the pace of the page's reloads and the engine
// variables, which the user's browser must not inherit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "autostart.h"
#include "command_bridge.h"
#include "main_queue.h"
#include "page_scheme.h"
#include "url_opener.h"
#include "window.h"

namespace kv::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the default main context until `done` or two seconds have passed.
bool spin_until(const std::function<bool()>& done) {
  const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(MainQueue, WorkFromOtherThreadsRunsOnTheMainThreadInPostingOrder) {
  MainQueue queue;
  queue.start();
  std::vector<int> order;
  std::atomic<bool> wrong_thread{false};
  const auto main_id = std::this_thread::get_id();
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      queue.post([&, i] {
        if (std::this_thread::get_id() != main_id) wrong_thread = true;
        order.push_back(i);
      });
    }
  });
  worker.join();
  queue.post([&] { order.push_back(100); });  // posted on the main thread: still queued, never at once
  EXPECT_TRUE(order.empty());
  ASSERT_TRUE(spin_until([&] { return order.size() == 101; }));
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_FALSE(wrong_thread);
}

TEST(MainQueue, CallWaitsForTheMainThreadAndNeverOnceTheLoopHasEnded) {
  MainQueue queue;
  queue.start();
  // On the main thread: at once.
  bool ran = false;
  ASSERT_TRUE(queue.call([&] {
    ran = true;
    return success();
  }));
  EXPECT_TRUE(ran);

  // From a worker: waits until the main loop has run it, and gets its result.
  std::atomic<bool> finished{false};
  Status worker_result = success();
  std::thread worker([&] {
    worker_result = queue.call([] { return failure("from main"); });
    finished = true;
  });
  ASSERT_TRUE(spin_until([&] { return finished.load(); }));
  worker.join();
  ASSERT_FALSE(worker_result);
  EXPECT_EQ(worker_result.error(), "from main");

  // A worker waiting while the loop ends is released with a failure, and
  // later calls fail without waiting.
  std::atomic<bool> released{false};
  bool late_ran = false;
  std::thread waiter([&] {
    Status r = queue.call([&] {
      late_ran = true;
      return success();
    });
    released = !r;
  });
  while (!released) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.end();
  }
  waiter.join();
  EXPECT_FALSE(late_ran);
  std::thread after([&] { EXPECT_FALSE(queue.call([] { return success(); })); });
  after.join();
  EXPECT_FALSE(queue.call([] { return success(); }));
}

// WebKit's reply objects must go on the main thread, whichever thread
// answers and however late: a worker keeps its answer function after it has
// answered, and one answer comes only after the queue has ended (at quit).
TEST(PendingReplies, AreSentAndReleasedOnTheMainThreadOnly) {
  MainQueue queue;
  queue.start();
  PendingReplies replies(queue);
  const auto main_id = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::string> sent;
  std::vector<bool> released_on_main;
  // A reply as the bridge keeps one: sending it records the envelope, and
  // the last reference to it records where it went.
  auto reply = [&] {
    std::shared_ptr<int> held(new int(0), [&](int* p) {
      delete p;
      std::lock_guard lock(mutex);
      released_on_main.push_back(std::this_thread::get_id() == main_id);
    });
    return [held, &mutex, &sent](const std::string& envelope) {
      std::lock_guard lock(mutex);
      sent.push_back(envelope);
    };
  };
  auto count = [&](const auto& list) {
    std::lock_guard lock(mutex);
    return list.size();
  };

  PendingReplies::Answer answer = replies.add(reply());
  std::atomic<bool> main_done{false};
  std::thread worker([&main_done, answer = std::move(answer)] {
    answer("first");
    // Drops its answer function only once the main thread is done with it.
    while (!main_done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const bool delivered = spin_until([&] { return count(sent) == 1; });
  main_done = true;
  worker.join();
  ASSERT_TRUE(delivered);
  EXPECT_THAT(released_on_main, ElementsAre(true));

  PendingReplies::Answer late = replies.add(reply());
  queue.end();
  std::thread late_worker([late = std::move(late)] { late("never sent"); });
  late_worker.join();
  EXPECT_EQ(count(released_on_main), 1u);  // still waiting: the worker released nothing
  replies.release_all();
  EXPECT_THAT(sent, ElementsAre("first"));
  EXPECT_THAT(released_on_main, ElementsAre(true, true));
}

// A command whose handler throws is answered "command failed", not as if
// its arguments were wrong, and its cause goes to standard error.
TEST(CallHandler, AThrowingCommandIsAnsweredAsFailedAndItsCauseWritten) {
  struct Case {
    const char* kind;
    std::function<void()> raise;
    const char* cause;
  };
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("out of memory"); }, "out of memory"},
      {"anything else", [] { throw 7; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::vector<std::pair<bool, std::string>> answers;
    CommandDone done = [&answers](const CommandAnswer& answer) { answers.emplace_back(answer.ok, answer.text()); };
    CommandHandler handler = [&c](std::string_view, const nlohmann::json&, const CommandDone&) { c.raise(); };
    ::testing::internal::CaptureStderr();
    call_handler(handler, "connect", nlohmann::json::object(), done);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string("kavelstrom: a command failed: ") + c.cause + "\n");
    EXPECT_THAT(answers, ElementsAre(std::pair(false, std::string(R"("command failed")"))));
  }
}

TEST(ExecArgument, QuotesAndEscapesAsDesktopEntriesRequire) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"/usr/bin/kavelstrom", "/usr/bin/kavelstrom"},
      {"--hidden", "--hidden"},
      {"/home/a b/kv.AppImage", "\"/home/a b/kv.AppImage\""},
      {"/opt/k$v", "\"/opt/k\\\\$v\""},
      {"/opt/say\"hi\"", "\"/opt/say\\\\\"hi\\\\\"\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%", "/opt/100%%"},
      {"/opt/tick`", "\"/opt/tick\\\\`\""},
      {"/opt/new\nline", "\"/opt/new\\nline\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_argument(c.in), c.out) << c.in;
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* dir = g_dir_make_tmp("kv-autostart-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    g_free(dir);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(AutostartTest, EntryStartsTheAppImageHiddenAndGoesAwayAgain) {
  // g_get_user_config_dir() is read once per process: this is the only test
  // that depends on it.
  g_setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), TRUE);
  g_setenv("APPIMAGE", "/tmp/my apps/kavelstrom$1.AppImage", TRUE);
  Autostart autostart("com.kavelstrom.desktop", {"--hidden"});
  ASSERT_EQ(autostart.entry_path(), root_ / "config" / "autostart" / "com.kavelstrom.desktop.desktop");

  auto before = autostart.enabled();
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  EXPECT_TRUE(autostart.set(false));  // nothing to remove is fine

  ASSERT_TRUE(autostart.set(true));
  auto after = autostart.enabled();
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after);
  std::ifstream in(autostart.entry_path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("[Desktop Entry]\nType=Application\n"));
  EXPECT_THAT(text.str(), HasSubstr("\nExec=\"/tmp/my apps/kavelstrom\\\\$1.AppImage\" --hidden\n"));

  ASSERT_TRUE(autostart.set(false));
  EXPECT_FALSE(*autostart.enabled());
  g_unsetenv("APPIMAGE");
}

TEST(EngineVariables, SetOnlyWhereTheUserLeftThemUnset) {
  constexpr const char* kRenderer = "WEBKIT_DISABLE_DMABUF_RENDERER";
  constexpr const char* kJit = "JSC_useJIT";
  struct Case {
    const char* renderer;  // before; null: unset
    const char* jit;
    std::vector<std::string> set;
    const char* renderer_after;
    const char* jit_after;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, {kRenderer, kJit}, "1", "false"},
      {"0", "true", {}, "0", "true"},
      {"", nullptr, {kJit}, "", "false"},
  };
  for (const Case& c : cases) {
    for (const auto& [name, value] : {std::pair{kRenderer, c.renderer}, std::pair{kJit, c.jit}}) {
      if (value != nullptr) g_setenv(name, value, TRUE);
      else g_unsetenv(name);
    }
    EXPECT_EQ(set_engine_variables(), c.set);
    EXPECT_STREQ(g_getenv(kRenderer), c.renderer_after);
    EXPECT_STREQ(g_getenv(kJit), c.jit_after);
  }
  g_unsetenv(kRenderer);
  g_unsetenv(kJit);
}

TEST_F(AutostartTest, BrowserStartsWithoutTheDroppedVariables) {
  // g_get_user_data_dir() is read once per process: this is the only test
  // that depends on it. A handler of https addresses that writes out its
  // environment stands in for the browser.
  const std::filesystem::path apps = root_ / "data" / "applications";
  const std::filesystem::path out = root_ / "browser-env";
  std::filesystem::create_directories(apps);
  std::ofstream(apps / "kv-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=browser\nMimeType=x-scheme-handler/https;\n"
      << "Exec=sh -c \"env > " << out.string() << ".part && mv " << out.string() << ".part " << out.string()
      << "\" sh %u\n";
  std::ofstream(apps / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=kv-test-browser.desktop\n";
  g_setenv("XDG_DATA_HOME", (root_ / "data").c_str(), TRUE);
  g_setenv("KV_TEST_DROPPED", "1", TRUE);
  g_setenv("KV_TEST_DROPPED_TOO", "1", TRUE);
  g_setenv("KV_TEST_KEPT", "yes", TRUE);

  ASSERT_TRUE(open_in_browser("https://kavelstrom.net/account/", {"KV_TEST_DROPPED", "KV_TEST_DROPPED_TOO"}));
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!std::filesystem::exists(out) && g_get_monotonic_time() < deadline) g_usleep(20000);
  std::ifstream in(out);
  std::stringstream text;
  text << "\n" << in.rdbuf();
  // Positions only: the environment itself stays out of the test's output.
  EXPECT_NE(text.str().find("\nKV_TEST_KEPT=yes\n"), std::string::npos) << "the handler did not run";
  EXPECT_EQ(text.str().find("\nKV_TEST_DROPPED="), std::string::npos);
  EXPECT_EQ(text.str().find("\nKV_TEST_DROPPED_TOO="), std::string::npos);
  for (const char* name : {"KV_TEST_DROPPED", "KV_TEST_DROPPED_TOO", "KV_TEST_KEPT"}) g_unsetenv(name);
}

TEST(PagePolicy, InjectedScriptHashJoinsOnlyTheScriptDirective) {
  const std::string policy =
      "default-src 'self' ipc: http://ipc.invalid; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self'; script-src 'self'; connect-src ipc: http://ipc.invalid";
  EXPECT_EQ(policy_with_script_hashes(policy, "'sha256-abc='"),
            "default-src 'self' ipc: http://ipc.invalid; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self'; script-src 'self' 'sha256-abc='; connect-src ipc: http://ipc.invalid");
  EXPECT_EQ(policy_with_script_hashes(policy, ""), policy);
  EXPECT_EQ(page_url("index.html"), "kv://localhost/index.html");
}

TEST(PreferredLanguages, LocaleNamesBecomeLanguageTags) {
  const char* names[] = {"ar_SY.UTF-8", "ar_SY", "ar.UTF-8@latin", "ar", "C.UTF-8", "C", "POSIX", nullptr};
  EXPECT_THAT(preferred_languages(names), ElementsAre("ar-SY", "ar"));
  const char* none[] = {"C", nullptr};
  EXPECT_TRUE(preferred_languages(none).empty());
}

// Ends of the page's web process, each followed by the reload the pacer
// allows: three at once, then no faster than the window lets them out.
TEST(ReloadPacer, ReloadsAtOnceUntilABurstThenPacesThemWithinTheWindow) {
  using std::chrono::milliseconds;
  struct End {
    milliseconds at;    // since the first end
    milliseconds wait;  // before the reload that follows it
  };
  const End ends[] = {
      {milliseconds(0), milliseconds(0)},
      {milliseconds(1000), milliseconds(0)},
      {milliseconds(2000), milliseconds(0)},
      // A fourth within the window waits until the first reload leaves it.
      {milliseconds(3000), milliseconds(57000)},
      // Reloads at 1, 2 and 60 s: at 61 s the one at 1 s has left.
      {milliseconds(61000), milliseconds(0)},
      {milliseconds(61500), milliseconds(500)},
      // A quiet spell: at once again.
      {milliseconds(600000), milliseconds(0)},
  };
  ReloadPacer pacer;
  const auto start = ReloadPacer::Clock::now();
  for (const End& end : ends) {
    SCOPED_TRACE(end.at.count());
    const milliseconds wait = pacer.wait(start + end.at);
    EXPECT_EQ(wait, end.wait);
    pacer.reloaded(start + end.at + wait);
  }
}

}  // namespace
}  // namespace kv::shell
