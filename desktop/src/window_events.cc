#include "window_events.h"

#include "app.h"
#include "helper_turns.h"
#include "lifecycle.h"

namespace kv {

void show_main_window(App& app) {
  ShellPort& shell = app.shell();
  shell.window_action(WindowAction::kUnminimize);
  shell.window_action(WindowAction::kShow);
  shell.window_action(WindowAction::kFocus);
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) { show_main_window(app); }

void on_window_event(App& app, WindowEvent& event) {
  if (event.kind != WindowEventKind::kCloseRequested) return;
  event.prevent_close = true;
  ShellPort& shell = app.shell();
  shell.window_action(WindowAction::kHide);
  // Asked at each close: a tray host may have come or gone since the start.
  if (!shell.tray_icon_visible()) app.runtime().spawn([&app]() { return quit_app(app); });
}

void on_run_event(App& app, RunEventKind event) {
  if (event != RunEventKind::kExit) return;
  // In its turn like every other helper run, and also when the state is
  // "off": an `up` still running, or one that a connect would start after
  // the handler returned, would otherwise leave its tunnel behind the
  // program.
  down_at_exit(app, app.tunnel_status().state != TunnelState::kOff);
}

}  // namespace kv
