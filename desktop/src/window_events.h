#pragma once

// The window "main", the recall by a second start and the program's exit:
// what the shell's window, instance and run events do. The shell carries the
// changes out over GTK; nothing here links it.

#include <string>
#include <vector>

namespace kv {

class App;

enum class WindowEventKind { kCloseRequested, kOther };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kOther;
  // Set by the handler: the shell must not close the window.
  bool prevent_close = false;
};

enum class RunEventKind { kReady, kExit, kOther };

// Unminimize, show and focus the window "main", each tried on its own.
void show_main_window(App& app);

// A second start ignores its arguments ("--hidden" included): the running
// instance's window comes forward.
void on_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& working_directory);

// A close request never closes the window: it hides it, so the page keeps
// its state. Where no tray icon shows, nothing could bring the window back
// or end the program, so the close also quits as the tray's "quit" does.
void on_window_event(App& app, WindowEvent& event);

// At the exit event: a tunnel that is not "off" is taken down right here, on
// the main thread, in its turn after the helper runs already asked for, and
// waited for; no connect runs the helper's `up` after it (down_at_exit).
void on_run_event(App& app, RunEventKind event);

}  // namespace kv
