#pragma once

// The window "main": a fixed-size GTK window holding the web view, created
// hidden, and locked down to the embedded page.

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell.h"

namespace kv::shell {

struct MainWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Settings of WebKit's that only its environment variables carry. They hold
// for this process and for the web processes it starts.
struct EngineVariable {
  const char* name;
  const char* value;
};
inline constexpr EngineVariable kEngineVariables[] = {
    // The DMA-BUF renderer has the UI process set EGL up (with mesa's
    // software renderer that is LLVM, some 70 ms here) while the web context
    // is made, before the view can start its load; the view draws without
    // hardware acceleration and has no use for it. Without that renderer the
    // same set-up overlaps the web process's own start, and the page's load
    // begins about as much earlier.
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    // The page's scripts run briefly, on the user's clicks: the interpreter
    // serves them as fast, and without the JIT's compilers and code the web
    // process keeps some 6 MiB less.
    {"JSC_useJIT", "false"},
};

// Sets each engine variable that the environment leaves unset (a value the
// user set decides) and returns the names it set. Call before any WebKit
// code runs, while no other thread reads the environment.
std::vector<std::string> set_engine_variables();

// The web context of the page: preferred languages from the locale, the
// page's scheme with `policy`. Developer tools and the context menu outside
// editable fields exist only in debug builds.
WebKitWebContext* make_web_context(const std::string& policy);

// Makes the hidden window with the view and wires the close request to
// `on_window_event`. The view will show `config.page` once load_page() has
// loaded it, and nothing else. `icon_rgba` is the 32x32 RGBA default icon.
MainWindow make_main_window(GtkApplication* application, WebKitWebContext* context, const PageConfig& config,
                            const std::function<void(WindowEvent&)>* on_window_event, const unsigned char* icon_rgba,
                            std::size_t icon_size);

// Loads the page's document into the view: the one navigation the view lets
// through. When the page's web process ends, the view loads it again by
// itself, paced by ReloadPacer.
void load_page(const MainWindow& window);

// When to load the page again after its web process has ended: at once,
// unless it was loaded again kBurst times within the last kWindow; then when
// the oldest of those leaves the window. A page that ends every time it
// starts is thus loaded again a few times a minute, never in a busy loop,
// and still comes back once whatever ended it has gone.
class ReloadPacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kBurst = 3;
  static constexpr std::chrono::seconds kWindow{60};

  std::chrono::milliseconds wait(Clock::time_point now) const;
  void reloaded(Clock::time_point at);

 private:
  std::deque<Clock::time_point> recent_;  // the last kBurst reloads, oldest first
};

void apply_window_action(const MainWindow& window, WindowAction action);

// The locale's languages as WebKit wants them ("ar-SY", "ar", ...), without
// "C" and "POSIX".
std::vector<std::string> preferred_languages(const char* const* locale_names);

}  // namespace kv::shell
