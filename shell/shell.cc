/*
 * Shell's public methods work over its Impl. The register_* and set_* calls only store settings
 * and handlers, so they belong before build. build sets up GTK, the single-instance check, the
 * exit road, the tray, the command bridge, the web context and the window, in that order, and run
 * then drives the main loop until the exit road finishes. Other threads reach the main thread
 * through the MainQueue: window actions and exit are posted, tray relabelling waits for its
 * result, and events go through the bridge.
 */
#include "shell.h"

#include "appearance.h"
#include "automation.h"
#include "identity.h"
#include "page_scheme.h"
#include "resources.h"
#include "shell_impl.h"
#include "url_opener.h"

namespace kv::shell {

Shell::Shell() : impl_(std::make_unique<Impl>(*this)) {}
Shell::~Shell() = default;

void Shell::register_single_instance(std::string app_id, SecondInstanceHandler on_second_instance) {
  impl_->app_id = std::move(app_id);
  impl_->on_second_instance = std::move(on_second_instance);
}

void Shell::register_autostart(std::vector<std::string> launch_arguments) {
  // The entry is named after the single-instance id, so register_single_instance must come first,
  // or the product name is used.
  impl_->autostart.emplace(impl_->app_id.empty() ? std::string(config::kProductName) : impl_->app_id,
                           std::move(launch_arguments));
}

void Shell::register_url_opener() { impl_->url_opener = true; }

void Shell::set_command_handler(CommandHandler handler) { impl_->command_handler = std::move(handler); }
void Shell::set_setup_hook(std::function<Status()> hook) { impl_->setup_hook = std::move(hook); }
void Shell::set_window_handler(std::function<void(WindowEvent&)> handler) {
  impl_->window_handler = std::move(handler);
}
void Shell::set_tray_handlers(std::function<void(const TrayMenuEvent&)> on_menu,
                              std::function<void(const TrayIconEvent&)> on_icon) {
  impl_->on_menu = std::move(on_menu);
  impl_->on_icon = std::move(on_icon);
}

Result<BuildOutcome> Shell::build(int argc, char** argv, const PageConfig& config) {
  Impl& impl = *impl_;
  impl.argc = argc;
  impl.argv = argv;
  impl.engine_variables = set_engine_variables();
  // GTK must initialise before any window, tray or bus work below.
  if (!gtk_init_check(nullptr, nullptr)) return failure("cannot open the display");

  impl.instance =
      std::make_unique<SingleInstance>(impl.app_id.empty() ? config.app_id : impl.app_id, impl.on_second_instance);
  Result<bool> remote = impl.instance->register_instance();
  if (!remote) return failure(remote.error());
  // Another instance already owns the id. The arguments go to it, this process builds no window,
  // and handed_over_status() reports the result.
  if (*remote) {
    impl.handed_over_status = impl.instance->hand_over(argc, argv);
    return BuildOutcome::kHandedOver;
  }

  impl.queue.start();
  // finish captures impl by reference, so the Shell must outlive the loop.
  impl.exit_road = std::make_unique<ExitRoad>([&impl](int status) { impl.finish(status); });
  impl.exit_road->watch_signals();

  follow_color_scheme(impl.instance->bus());
  impl.tray = std::make_unique<Tray>(tray_off_png(), tray_on_png(), &impl.on_menu, &impl.on_icon, impl.instance->bus());

  impl.bridge = std::make_unique<CommandBridge>(impl.queue, impl.command_handler);
  // The bridge is made before the web context because the context's policy carries the hash of the
  // bridge's injected script.
  const std::string policy =
      policy_with_script_hashes(config.content_security_policy, impl.bridge->script_hash_source());
  impl.context = make_web_context(policy);
  impl.window = make_main_window(impl.instance->application(), impl.context, config, &impl.window_handler,
                                 kWindowIconRgba, kWindowIconRgbaSize);
  if (impl.window.window == nullptr || impl.window.view == nullptr) return failure("cannot make the window");
  impl.bridge->attach(impl.window.view);
  // The driver closing the view ends the program with status 0, through the same road as the
  // signals and the tray.
  attach_automation(impl.context, impl.window.view, [&impl] { impl.exit_road->exit_now(0); });
  load_page(impl.window);

  attach_test_hooks(impl);
  return BuildOutcome::kPrimary;
}

int Shell::handed_over_status() const { return impl_->handed_over_status; }

void Shell::Impl::finish(int status) {
  (void)status;
  // Order matters: the exit event runs first, then the queue ends so waiting cross-thread calls
  // fail, then pending replies are released, then the application quits.
  if (on_run) on_run(RunEventKind::kExit);
  // From here on a tray change from another thread fails at once instead of
  // waiting for a loop that will not run it.
  queue.end();
  // An answer still to come can no longer reach the page.
  if (bridge) bridge->release_replies();
  instance->quit();
}

RunOutcome Shell::run(std::function<void(RunEventKind)> on_run_event) {
  Impl& impl = *impl_;
  impl.on_run = std::move(on_run_event);
  // The ready callback runs the setup hook. A failing hook records its error and exits with status
  // 1.
  const int loop_status = impl.instance->run(impl.argc, impl.argv, [&impl] {
    if (impl.on_run) impl.on_run(RunEventKind::kReady);
    if (!impl.setup_hook) return;
    Status setup = impl.setup_hook();
    if (!setup) {
      impl.setup_error = setup.error();
      impl.exit_road->exit_now(1);
    }
  });
  RunOutcome outcome;
  // The exit road's stored status wins; the loop's own status is used only when build never made
  // the road.
  outcome.status = impl.exit_road ? impl.exit_road->status() : loop_status;
  outcome.setup_error = impl.setup_error;
  return outcome;
}

Status Shell::emit_event(std::string_view name, std::string payload_json) {
  if (!impl_->bridge) return failure("the page does not exist yet");
  // Checked here because a post after end() is dropped silently, and the caller should see a
  // failure instead.
  if (impl_->queue.ended()) return failure("the event loop has ended");
  impl_->bridge->emit(name, payload_json);
  return success();
}

Status Shell::relabel_tray(const std::optional<TrayItems>& items, const std::function<TrayLabels()>& labels) {
  // labels() runs on the main thread. Each tray setter's result is ignored, so one rejected change
  // does not stop the others.
  return impl_->queue.call([&]() -> Status {
    const TrayLabels made = labels();
    Tray* tray = impl_->tray.get();
    if (tray == nullptr) return failure("no tray");
    (void)tray->set_image(made.image);
    (void)tray->set_tooltip(made.tooltip);
    if (items) {
      if (items->toggle) (void)tray->set_item_text(*items->toggle, made.toggle);
      if (items->open) (void)tray->set_item_text(*items->open, made.open);
      if (items->quit) (void)tray->set_item_text(*items->quit, made.quit);
    }
    return success();
  });
}

void Shell::window_action(WindowAction action) {
  // Posted without waiting; once the queue has ended, the action is dropped.
  impl_->queue.post([this, action] { apply_window_action(impl_->window, action); });
}

Result<bool> Shell::autostart_enabled() {
  if (!impl_->autostart) return failure("autostart is not available");
  return impl_->autostart->enabled();
}

Status Shell::set_autostart(bool on) {
  if (!impl_->autostart) return failure("autostart is not available");
  return impl_->autostart->set(on);
}

Status Shell::open_url(std::string_view url) {
  if (!impl_->url_opener) return failure("the URL opener is not available");
  return open_in_browser(url, impl_->engine_variables);
}

void Shell::exit(int status) {
  // Exit from any thread goes through the queue. exit_now ignores any exit after the first, and
  // after end() the request is dropped.
  impl_->queue.post([this, status] {
    if (impl_->exit_road) impl_->exit_road->exit_now(status);
  });
}

void Shell::post_to_main(std::function<void()> fn) { impl_->queue.post(std::move(fn)); }

Result<std::shared_ptr<TrayItem>> Shell::make_menu_item(std::string_view id, std::string_view text) {
  if (!impl_->tray) return failure("no tray");
  return impl_->tray->make_item(id, text);
}

Status Shell::make_menu(const TrayItems& items) {
  if (!impl_->tray) return failure("no tray");
  return impl_->tray->make_menu(items);
}

Status Shell::build_tray_icon(const TrayIconSetup& setup) {
  if (!impl_->tray) return failure("no tray");
  return impl_->tray->build_icon(setup);
}

// False when there is no tray at all.
bool Shell::tray_icon_visible() const { return impl_->tray && impl_->tray->visible(); }

std::string Shell::tray_unavailable_reason() const {
  return impl_->tray ? impl_->tray->unavailable_reason() : std::string("no tray");
}

}  // namespace kv::shell
