#pragma once

// What the application core asks of the window shell. The core links no GTK:
// the shell implements this interface over GTK, WebKitGTK and the tray, and
// tests implement it with a fake that records the calls.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel_values/result.h"

namespace kv {

using tunnel_values::Error;
using tunnel_values::failure;
using tunnel_values::Result;
using tunnel_values::Status;
using tunnel_values::success;

// The shell's handle of one tray-menu item ("toggle", "open" or "quit"). The
// shell makes the items in its setup step and downcasts the handle when the
// core asks it to relabel one.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
};

// The three menu items, kept in App once the setup step has made them.
struct TrayItems {
  std::shared_ptr<TrayItem> toggle;
  std::shared_ptr<TrayItem> open;
  std::shared_ptr<TrayItem> quit;
};

// The two tray images built into the program.
enum class TrayImage { kOff, kOn };

// Everything one relabelling of the tray sets: the icon's image and tooltip
// and the texts of the three items.
struct TrayLabels {
  TrayImage image = TrayImage::kOff;
  std::string tooltip;
  std::string toggle;
  std::string open;
  std::string quit;
};

// Changes of the window "main"; each may fail, and the core ignores failures.
enum class WindowAction { kUnminimize, kShow, kFocus, kHide };

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Delivers an event to every listener in the page. `payload_json` is one
  // JSON text ("null" for none). May be called from any thread.
  [[nodiscard]] virtual Status emit_event(std::string_view name, std::string payload_json) = 0;

  // One relabelling of the tray, made in one step on the main thread: there
  // `labels` is called, then the icon's image and tooltip and the texts of
  // `items` (when present) are set from what it gave. So a change of the
  // tray language, which is made on the main thread too, falls wholly
  // before or wholly after it. Each part is tried on its own; a part that
  // fails (no tray icon yet) leaves the others to be made. Called from
  // another thread it waits until the main thread has made it, on the main
  // thread it runs at once; once the event loop has ended it fails at once.
  [[nodiscard]] virtual Status relabel_tray(const std::optional<TrayItems>& items,
                                            const std::function<TrayLabels()>& labels) = 0;

  // Handed to the main thread without waiting for it; a failure there is
  // dropped. A window "main" that does not exist makes it do nothing.
  virtual void window_action(WindowAction action) = 0;

  // Whether something outside the program shows the tray icon: a
  // status-notifier host, or a system tray holding the status icon. False
  // without the indicator library or a session bus. Asked anew at each
  // call (hosts come and go); main thread only, and it may wait for the
  // session bus a short, bounded while.
  virtual bool tray_icon_visible() const = 0;

  // The login entry that starts the program with "--hidden". Errors are the
  // facility's own texts, passed on to the page unchanged.
  [[nodiscard]] virtual Result<bool> autostart_enabled() = 0;
  [[nodiscard]] virtual Status set_autostart(bool on) = 0;

  // Opens the URL in the user's default browser; the error is the opener's text.
  [[nodiscard]] virtual Status open_url(std::string_view url) = 0;

  // Asks the event loop to end; the process then exits with `status` after the
  // loop's exit handling. Callable from any thread.
  virtual void exit(int status) = 0;

  // Runs `fn` on the main thread later; never waits. Functions posted after
  // the loop ended are dropped.
  virtual void post_to_main(std::function<void()> fn) = 0;
};

}  // namespace kv
