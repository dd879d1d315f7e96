// The product side of the tray, the window handlers and start-up, against a
// recording shell: which texts, which image, which window changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "commands.h"
#include "fake_shell.h"
#include "runtime.h"
#include "startup.h"
#include "tray.h"
#include "window_events.h"

namespace kv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeShell;
using testing::FakeTrayItem;

class LangGuard {
 public:
  explicit LangGuard(bool arabic) : saved_(tray_arabic.exchange(arabic)) {}
  ~LangGuard() { tray_arabic.store(saved_); }

 private:
  bool saved_;
};

// A TrayBuilder that makes fake items and can be told to fail one step.
class FakeTrayBuilder : public TrayBuilder {
 public:
  Result<std::shared_ptr<TrayItem>> make_menu_item(std::string_view id, std::string_view text) override {
    if (id == fail_item) return failure("cannot make item");
    made.push_back(std::string(id) + ":" + std::string(text));
    return std::shared_ptr<TrayItem>(std::make_shared<FakeTrayItem>(std::string(id)));
  }
  Status make_menu(const TrayItems&) override { return success(); }
  Status build_tray_icon(const TrayIconSetup& setup) override {
    if (fail_icon) return failure("cannot make the tray icon");
    icon = setup;
    return success();
  }

  std::string fail_item;
  bool fail_icon = false;
  std::vector<std::string> made;
  std::optional<TrayIconSetup> icon;
};

// Tray changes as the real shell makes them: on a main thread of its own,
// where one asked for on another thread waits in a queue until it is made.
// `before_next` runs on that thread just before the next such change: it
// stands for what the main thread did while the change waited.
class MainThreadShell : public FakeShell {
 public:
  MainThreadShell() : main_([this] { serve(); }) {}
  ~MainThreadShell() override {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
    main_.join();
  }

  Status relabel_tray(const std::optional<TrayItems>& items, const std::function<TrayLabels()>& labels) override {
    if (std::this_thread::get_id() == main_.get_id()) return FakeShell::relabel_tray(items, labels);
    std::promise<Status> made;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back([&] {
        if (before_next) std::exchange(before_next, nullptr)();
        made.set_value(FakeShell::relabel_tray(items, labels));
      });
    }
    cv_.notify_all();
    return made.get_future().get();
  }

  std::function<void()> before_next;  // set before the change it precedes is asked for

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<void()> next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::thread main_;
};

struct Fixture {
  FakeShell shell;
  Runtime runtime{1, 1};
  App app{shell, runtime, Session{}, update_tray};
  // The setup's reconciliation task holds the App: end it first.
  ~Fixture() { runtime.shutdown(); }
};

const std::vector<WindowAction> kShown = {WindowAction::kUnminimize, WindowAction::kShow, WindowAction::kFocus};

TEST(TrayTexts, BothLanguagesForEveryState) {
  struct Case {
    TunnelState state;
    bool arabic;
    std::string tooltip, toggle;
  };
  const std::vector<Case> cases = {
      {TunnelState::kOff, false, "kavelstrom: Unprotected", "Connect"},
      {TunnelState::kConnecting, false, "kavelstrom: Connecting\xE2\x80\xA6", "Cancel"},
      {TunnelState::kOn, false, "kavelstrom: Protected", "Disconnect"},
      {TunnelState::kOff, true, "kavelstrom: غير محمي", "اتصال"},
      {TunnelState::kConnecting, true, "kavelstrom: جارٍ الاتصال…", "إلغاء"},
      {TunnelState::kOn, true, "kavelstrom: محمي", "قطع الاتصال"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_tooltip(c.state, c.arabic), c.tooltip);
    EXPECT_EQ(tray_toggle_text(c.state, c.arabic), c.toggle);
  }
  // The Arabic "connecting" text carries the tanwin kasra and ends in the ellipsis.
  EXPECT_NE(tray_tooltip(TunnelState::kConnecting, true).find("\xD9\x8D"), std::string_view::npos);
  EXPECT_EQ(tray_open_text(false), "Open");
  EXPECT_EQ(tray_quit_text(false), "Quit");
  EXPECT_EQ(tray_open_text(true), "فتح");
  EXPECT_EQ(tray_quit_text(true), "خروج");
  EXPECT_EQ(tray_image_for(TunnelState::kOn), TrayImage::kOn);
  EXPECT_EQ(tray_image_for(TunnelState::kConnecting), TrayImage::kOff);
  EXPECT_EQ(tray_image_for(TunnelState::kOff), TrayImage::kOff);
}

TEST(AppSetup, BuildsTheOffTrayInTheLocaleLanguageAndShowsTheWindow) {
  LangGuard arabic(true);
  Fixture f;
  FakeTrayBuilder tray;
  ASSERT_TRUE(app_setup(f.app, tray, /*start_hidden=*/false));
  EXPECT_THAT(tray.made, ElementsAre("toggle:اتصال", "open:فتح", "quit:خروج"));
  ASSERT_TRUE(tray.icon);
  EXPECT_EQ(tray.icon->id, "main");
  EXPECT_EQ(tray.icon->image, TrayImage::kOff);
  EXPECT_EQ(tray.icon->tooltip, "kavelstrom: غير محمي");
  EXPECT_FALSE(tray.icon->menu_on_left_click);
  EXPECT_TRUE(f.app.tray_items());
  EXPECT_EQ(f.shell.window_actions(), kShown);
}

TEST(AppSetup, HiddenStartShowsNothingUnlessNoTrayIconIsVisible) {
  {
    Fixture f;
    FakeTrayBuilder tray;
    ASSERT_TRUE(app_setup(f.app, tray, /*start_hidden=*/true));
    EXPECT_THAT(f.shell.window_actions(), IsEmpty());
  }
  {
    // Without an indicator nothing else could bring a hidden window back.
    Fixture f;
    FakeTrayBuilder tray;
    f.shell.tray_visible = false;
    ASSERT_TRUE(app_setup(f.app, tray, /*start_hidden=*/true));
    EXPECT_EQ(f.shell.window_actions(), kShown);
  }
}

TEST(AppSetup, FailingStepEndsTheHookWithItsError) {
  Fixture f;
  FakeTrayBuilder item_fails;
  item_fails.fail_item = "open";
  Status failed = app_setup(f.app, item_fails, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot make item");
  EXPECT_FALSE(f.app.tray_items());

  FakeTrayBuilder icon_fails;
  icon_fails.fail_icon = true;
  failed = app_setup(f.app, icon_fails, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot make the tray icon");
  EXPECT_THAT(f.shell.window_actions(), IsEmpty());
}

TEST(UpdateTray, RelabelsIconAndEveryItemInTheCurrentLanguage) {
  Fixture f;
  update_tray(f.app, TunnelState::kOn);  // before the setup: only the icon
  EXPECT_THAT(f.shell.tray_log(), ElementsAre("image:on", "tooltip:kavelstrom: Protected"));

  f.app.set_tray_items(TrayItems{std::make_shared<FakeTrayItem>("toggle"), std::make_shared<FakeTrayItem>("open"),
                                 std::make_shared<FakeTrayItem>("quit")});
  LangGuard arabic(true);
  update_tray(f.app, TunnelState::kConnecting);
  EXPECT_THAT(f.shell.tray_log(),
              ElementsAre("image:on", "tooltip:kavelstrom: Protected", "image:off", "tooltip:kavelstrom: جارٍ الاتصال…",
                          "toggle:إلغاء", "open:فتح", "quit:خروج"));
}

// A worker's relabelling waits for the main thread, where the page's
// set_lang may run first: the tray must not go back to the language that
// held when the worker asked. Every text ends in the language set last.
TEST(UpdateTray, ARelabelWaitingForTheMainThreadEndsInTheLanguageSetMeanwhile) {
  struct Case {
    bool arabic_before;
    const char* lang;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {false, "ar", {"image:on", "tooltip:kavelstrom: محمي", "toggle:قطع الاتصال", "open:فتح", "quit:خروج"}},
      {true, "en", {"image:on", "tooltip:kavelstrom: Protected", "toggle:Disconnect", "open:Open", "quit:Quit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    LangGuard before(c.arabic_before);
    MainThreadShell shell;
    Runtime runtime{1, 1};
    App app{shell, runtime, Session{}, update_tray};
    app.set_tray_items(TrayItems{std::make_shared<FakeTrayItem>("toggle"), std::make_shared<FakeTrayItem>("open"),
                                 std::make_shared<FakeTrayItem>("quit")});
    shell.before_next = [&] {
      invoke_handler(app, "set_lang", nlohmann::json{{"lang", c.lang}}, [](const CommandAnswer&) {});
    };
    set_tunnel_state(app, TunnelState::kOn, std::nullopt);  // from this thread, not the main one

    // set_lang's own relabelling, then the worker's, both in the new language.
    std::vector<std::string> twice = c.labels;
    twice.insert(twice.end(), c.labels.begin(), c.labels.end());
    EXPECT_EQ(shell.tray_log(), twice);
    runtime.shutdown();
  }
}

TEST(SetTunnelState, DrivesTheTrayThroughUpdateTray) {
  Fixture f;
  f.app.set_tray_items(TrayItems{std::make_shared<FakeTrayItem>("toggle"), std::make_shared<FakeTrayItem>("open"),
                                 std::make_shared<FakeTrayItem>("quit")});
  set_tunnel_state(f.app, TunnelState::kConnecting, std::nullopt);
  set_tunnel_state(f.app, TunnelState::kOff, ErrorCode::kNoBalance);
  EXPECT_THAT(
      f.shell.tray_log(),
      ElementsAre("image:off", "tooltip:kavelstrom: Connecting\xE2\x80\xA6", "toggle:Cancel", "open:Open", "quit:Quit",
                  "image:off", "tooltip:kavelstrom: Unprotected", "toggle:Connect", "open:Open", "quit:Quit"));
}

TEST(Handlers, WindowComesForwardOnlyForItsGestures) {
  Fixture f;
  on_tray_menu_event(f.app, TrayMenuEvent{"open"});
  EXPECT_EQ(f.shell.window_actions(), kShown);

  Fixture g;
  on_tray_menu_event(g.app, TrayMenuEvent{"Open"});
  on_tray_menu_event(g.app, TrayMenuEvent{"settings"});
  const std::vector<TrayIconEvent> ignored = {
      {TrayIconEventKind::kClick, MouseButton::kLeft, MouseButtonState::kDown},
      {TrayIconEventKind::kClick, MouseButton::kRight, MouseButtonState::kUp},
      {TrayIconEventKind::kClick, MouseButton::kMiddle, MouseButtonState::kUp},
      {TrayIconEventKind::kDoubleClick, MouseButton::kLeft, MouseButtonState::kUp},
      {TrayIconEventKind::kEnter, MouseButton::kLeft, MouseButtonState::kUp},
  };
  for (const TrayIconEvent& event : ignored) on_tray_icon_event(g.app, event);
  EXPECT_THAT(g.shell.window_actions(), IsEmpty());

  on_tray_icon_event(g.app, {TrayIconEventKind::kClick, MouseButton::kLeft, MouseButtonState::kUp});
  EXPECT_EQ(g.shell.window_actions(), kShown);

  Fixture h;
  on_second_instance(h.app, {"--hidden"}, "/");
  EXPECT_EQ(h.shell.window_actions(), kShown);
}

// A close request never lets the window go. Where a tray shows the icon it
// only hides the window; where none does, it quits as the tray's "quit"
// does: the tunnel taken down, then the exit with status 0.
TEST(Handlers, CloseRequestHidesAndQuitsWhenNoTrayIconShows) {
  struct Case {
    const char* name;
    bool tray_visible;
    std::vector<int> exits;
    TunnelState state_after;
  };
  const std::vector<Case> cases = {
      {"a tray shows the icon", true, {}, TunnelState::kConnecting},
      {"nothing shows the icon", false, {0}, TunnelState::kOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.shell.tray_visible = c.tray_visible;
    set_tunnel_state(f.app, TunnelState::kConnecting, std::nullopt);

    WindowEvent other{.kind = WindowEventKind::kOther};
    on_window_event(f.app, other);
    EXPECT_FALSE(other.prevent_close);
    WindowEvent close{.kind = WindowEventKind::kCloseRequested};
    on_window_event(f.app, close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_THAT(f.shell.window_actions(), ElementsAre(WindowAction::kHide));

    // The quit runs as a task: wait for its exit before the workers end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (f.shell.exit_statuses().size() < c.exits.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.runtime.shutdown();
    EXPECT_EQ(f.shell.exit_statuses(), c.exits);
    EXPECT_EQ(f.app.tunnel_status().state, c.state_after);
  }
}

TEST(StartHiddenFlag, OnlyTheExactArgumentCounts) {
  using Args = std::vector<std::string_view>;
  EXPECT_FALSE(start_hidden_flag(Args{}));
  EXPECT_TRUE(start_hidden_flag(Args{"a", "b", "--hidden"}));
  EXPECT_TRUE(start_hidden_flag(Args{"\xff\xfe", "--hidden"}));
  EXPECT_FALSE(start_hidden_flag(Args{"--Hidden"}));
  EXPECT_FALSE(start_hidden_flag(Args{"--hidden=1"}));
  EXPECT_FALSE(start_hidden_flag(Args{"-hidden"}));
  EXPECT_FALSE(start_hidden_flag(Args{std::string_view("--hidden\0", 9)}));
}

TEST(TrayLanguage, FirstUsableLocaleVariableDecides) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    bool arabic;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{"LC_ALL", "C"}, {"LANG", "ar_SY.UTF-8"}}, false},
      {{{"LC_ALL", ""}, {"LANG", "ar_SY.UTF-8"}}, true},
      {{{"LC_ALL", "\xff"}, {"LC_MESSAGES", "ar"}}, true},
      {{{"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "ar"}}, false},
      {{{"LANG", "AR_SY"}}, true},
      {{{"LANG", "a"}}, false},
      {{{"LANG", "arn_CL"}}, true},
      {{{"LANG", "\xc0\xb1r"}}, false},  // overlong form: not UTF-8, skipped
  };
  for (const Case& c : cases) {
    auto getenv = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(tray_language_arabic(getenv), c.arabic) << ::testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace kv
