#pragma once

// The desktop window shell: one GTK window holding the embedded page, the
// tray icon, the single-instance guard, the autostart entry, the URL opener
// and the exit road. It carries out what the core asks through ShellPort and
// TrayBuilder and holds no product logic. This header names no GTK type, so
// the program's main can use it without GTK's headers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "shell_port.h"
#include "tray.h"
#include "window_events.h"

namespace kv::shell {

// Called on the main thread with each command call of the page; `done` may be
// called later and from any thread, exactly once.
using CommandHandler = std::function<void(std::string_view name, const nlohmann::json& args, CommandDone done)>;
using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& arguments, const std::string& working_directory)>;

struct PageConfig {
  std::string app_id;  // also the single-instance guard's bus name
  std::string title;
  std::string page;  // the embedded file the window loads, e.g. "index.html"
  int width = 0;     // inner size, logical pixels
  int height = 0;
  bool resizable = false;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = false;  // shown at creation; else the setup hook shows it
  bool centered = true;
  bool decorations = true;
  bool closable = true;  // the close button; a close request goes to the window handler
  bool always_on_top = false;
  bool all_workspaces = false;
  bool transparent = false;
  bool focus = true;  // takes focus, also when shown
  std::string content_security_policy;
};

enum class BuildOutcome {
  kPrimary,     // this process runs the program
  kHandedOver,  // another instance runs it and has taken our arguments
};

struct RunOutcome {
  int status = 0;
  std::optional<std::string> setup_error;  // the setup hook's error, if it failed
};

class Shell final : public ShellPort, public TrayBuilder {
 public:
  Shell();
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The three facilities, registered before build() in this order.
  void register_single_instance(std::string app_id, SecondInstanceHandler on_second_instance);
  void register_autostart(std::vector<std::string> launch_arguments);
  void register_url_opener();

  void set_command_handler(CommandHandler handler);
  void set_setup_hook(std::function<Status()> hook);
  void set_window_handler(std::function<void(WindowEvent&)> handler);
  void set_tray_handlers(std::function<void(const TrayMenuEvent&)> on_menu,
                         std::function<void(const TrayIconEvent&)> on_icon);

  // Initialises GTK and the single-instance guard; in the primary instance it
  // then makes the hidden window with its web view and loads the page. In a
  // second instance it hands the command line over and `handed_over_status`
  // tells the status to end with.
  [[nodiscard]] Result<BuildOutcome> build(int argc, char** argv, const PageConfig& config);
  int handed_over_status() const;

  // Runs the event loop on this thread until exit() or a SIGTERM, SIGINT,
  // SIGHUP or SIGQUIT (status 0). `on_run_event` gets the exit event on the
  // main thread before the loop ends.
  RunOutcome run(std::function<void(RunEventKind)> on_run_event);

  // ShellPort
  [[nodiscard]] Status emit_event(std::string_view name, std::string payload_json) override;
  [[nodiscard]] Status relabel_tray(const std::optional<TrayItems>& items,
                                    const std::function<TrayLabels()>& labels) override;
  void window_action(WindowAction action) override;
  bool tray_icon_visible() const override;
  [[nodiscard]] Result<bool> autostart_enabled() override;
  [[nodiscard]] Status set_autostart(bool on) override;
  [[nodiscard]] Status open_url(std::string_view url) override;
  void exit(int status) override;
  void post_to_main(std::function<void()> fn) override;

  // TrayBuilder
  [[nodiscard]] Result<std::shared_ptr<TrayItem>> make_menu_item(std::string_view id, std::string_view text) override;
  [[nodiscard]] Status make_menu(const TrayItems& items) override;
  [[nodiscard]] Status build_tray_icon(const TrayIconSetup& setup) override;
  // Why no tray icon shows, when tray_icon_visible() is false.
  std::string tray_unavailable_reason() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::shell
