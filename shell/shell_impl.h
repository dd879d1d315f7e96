#pragma once

// The shell's inner state, shared by its facility files (and the test hooks
// of test builds). Main thread only, apart from the queue.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "autostart.h"
#include "command_bridge.h"
#include "exit_signals.h"
#include "main_queue.h"
#include "shell.h"
#include "single_instance.h"
#include "tray_icon.h"
#include "window.h"

namespace kv::shell {

struct Shell::Impl {
  explicit Impl(Shell& shell) : owner(shell) {}

  Shell& owner;
  MainQueue queue;

  std::string app_id;
  SecondInstanceHandler on_second_instance;
  std::optional<Autostart> autostart;
  bool url_opener = false;
  // The engine variables that the shell set itself: the user's browser must
  // not inherit them.
  std::vector<std::string> engine_variables;

  CommandHandler command_handler;
  std::function<Status()> setup_hook;
  std::function<void(WindowEvent&)> window_handler;
  std::function<void(const TrayMenuEvent&)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
  std::function<void(RunEventKind)> on_run;

  int argc = 0;
  char** argv = nullptr;
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<ExitRoad> exit_road;
  std::unique_ptr<CommandBridge> bridge;
  std::unique_ptr<Tray> tray;
  WebKitWebContext* context = nullptr;
  MainWindow window;
  int handed_over_status = 0;
  std::optional<std::string> setup_error;

  void finish(int status);
};

// Test builds only: a D-Bus object through which the window tests read the
// tray and the window back and run scripts in the page. No-op otherwise.
void attach_test_hooks(Shell::Impl& impl);

}  // namespace kv::shell
