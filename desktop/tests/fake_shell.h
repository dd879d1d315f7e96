/*
 * A test double for ShellPort that records each request the core makes of the window shell into
 * lists guarded by one mutex. It answers every request with success, except emit_event when
 * fail_events is set. Tests drive the core and then read copies of the recorded events, tray log,
 * window actions, opened URLs and exit statuses through the accessors. Work posted for the main
 * thread is only queued, and runs when the test calls run_posted, so the test chooses when and on
 * which thread it happens.
 */
#pragma once

// A ShellPort that records what the core asked of the window shell.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell_port.h"

namespace kv::testing {

// Carries only an id. relabel_tray casts each TrayItem it gets to this type, so every item passed
// to FakeShell must be a FakeTrayItem.
class FakeTrayItem : public TrayItem {
 public:
  explicit FakeTrayItem(std::string id) : id(std::move(id)) {}
  std::string id;
};

class FakeShell : public ShellPort {
 public:
  struct Event {
    std::string name;
    std::string payload;
    // Defaulted equality lets a test compare the whole events() list with an expected vector.
    bool operator==(const Event&) const = default;
  };

  Status emit_event(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    // The event is stored before the failure check, so a test can see an emit that failed.
    events_.push_back(Event{std::string(name), std::move(payload_json)});
    if (fail_events) return failure("emit failed");
    return success();
  }
  // Made on the caller's thread, as one step under the fake's lock.
  Status relabel_tray(const std::optional<TrayItems>& items, const std::function<TrayLabels()>& labels) override {
    std::lock_guard lock(mutex_);
    // labels runs while mutex_ is held. std::mutex is not recursive, so labels must not call back
    // into this fake.
    const TrayLabels made = labels();
    // One call logs the image, then the tooltip, then "id:text" for toggle, open and quit in that
    // order, skipping null items. For example, a toggle item with id "t" and label "Connect" logs
    // "t:Connect".
    log_.push_back(made.image == TrayImage::kOn ? "image:on" : "image:off");
    log_.push_back("tooltip:" + made.tooltip);
    if (items) {
      for (const auto& [item, text] : {std::pair{items->toggle, made.toggle}, std::pair{items->open, made.open},
                                       std::pair{items->quit, made.quit}}) {
        if (item) log_.push_back(static_cast<const FakeTrayItem&>(*item).id + ":" + text);
      }
    }
    return success();
  }
  void window_action(WindowAction action) override {
    std::lock_guard lock(mutex_);
    window_actions_.push_back(action);
  }
  // Read without the lock, which is why both flags below must be set before the core runs.
  bool tray_icon_visible() const override { return tray_visible; }
  Result<bool> autostart_enabled() override {
    std::lock_guard lock(mutex_);
    return autostart_;
  }
  Status set_autostart(bool on) override {
    std::lock_guard lock(mutex_);
    autostart_ = on;
    return success();
  }
  Status open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    opened_urls_.emplace_back(url);
    return success();
  }
  void exit(int status) override {
    std::lock_guard lock(mutex_);
    exit_statuses_.push_back(status);
  }
  void post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> tray_log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<WindowAction> window_actions() const {
    std::lock_guard lock(mutex_);
    return window_actions_;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_urls_;
  }
  std::vector<int> exit_statuses() const {
    std::lock_guard lock(mutex_);
    return exit_statuses_;
  }
  // Runs what was posted to the "main thread", in order, on the caller's thread.
  void run_posted() {
    std::vector<std::function<void()>> posted;
    {
      std::lock_guard lock(mutex_);
      // Swapping under the lock and running outside it lets posted functions call back into the
      // fake, including post_to_main. Work posted during this run waits for the next call.
      posted.swap(posted_);
    }
    for (auto& fn : posted) fn();
  }

  bool fail_events = false;  // set before use
  bool tray_visible = true;  // set before use

 private:
  // Mutable so that the const accessors can lock it.
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> log_;
  std::vector<WindowAction> window_actions_;
  std::vector<std::string> opened_urls_;
  std::vector<int> exit_statuses_;
  std::vector<std::function<void()>> posted_;
  bool autostart_ = false;
};

}  // namespace kv::testing
