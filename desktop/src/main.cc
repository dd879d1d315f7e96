// The desktop program's entry: reads the command line and the locale, makes
// the App record and the window shell, and runs the shell's event loop until
// the program ends.

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KV_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KV_LEAK_CHECK 1
#endif
#endif
#ifdef KV_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "app.h"
#include "app_config.h"
#include "commands.h"
#include "helper.h"
#include "runtime.h"
#include "session.h"
#include "shell.h"
#include "startup.h"
#include "tray.h"
#include "window_events.h"

namespace kv {

namespace {

// glibc gives each thread that allocates an arena of its own, up to eight
// a core, and keeps what each arena once held: the blocking pool's threads,
// each running a request in its turn, came to hold some 65 MiB between them
// over 100 connects (bench/connect_memory). The program allocates little at
// a time, so two arenas serve it. A bound set through glibc's own tunable
// stands. Called before any thread starts.
constexpr int kMallocArenas = 2;

void bound_malloc_arenas() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max=") != nullptr) return;
  (void)mallopt(M_ARENA_MAX, kMallocArenas);
}

// Ends the process without running destructors: worker tasks may still hold
// App, and GTK's objects are not ours to tear down at exit.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef KV_LEAK_CHECK
  // _exit skips LeakSanitizer's check at exit; a leak found here ends the
  // process with the sanitizer's status instead of ours.
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace

[[noreturn]] void app_main(int argc, char** argv) {
  bound_malloc_arenas();
  ignore_broken_pipe_signal();

  std::vector<std::string_view> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const bool start_hidden = start_hidden_flag(arguments);

  tray_arabic.store(tray_language_arabic([](const char* name) { return std::getenv(name); }));

  // Lives until the process ends; never destroyed (see end_process).
  auto* shell = new shell::Shell();
  App* app_ptr = nullptr;
  shell->register_single_instance(std::string(config::kIdentifier),
                                  [&app_ptr](const std::vector<std::string>& args, const std::string& cwd) {
                                    on_second_instance(*app_ptr, args, cwd);
                                  });
  shell->register_autostart({std::string(kHiddenArgument)});
  shell->register_url_opener();

  Session session = load_session();
  auto* runtime = new Runtime();
  auto* app = new App(*shell, *runtime, std::move(session), update_tray);
  app_ptr = app;

  shell->set_command_handler([app](std::string_view name, const nlohmann::json& args, CommandDone done) {
    invoke_handler(*app, name, args, std::move(done));
  });
  shell->set_setup_hook([app, shell, start_hidden]() -> Status {
    Status setup = app_setup(*app, *shell, start_hidden);
    if (setup && !shell->tray_icon_visible()) {
      std::fprintf(stderr,
                   "kavelstrom: no tray icon shows (%s); the window is shown even with --hidden, and closing it "
                   "quits the program while no tray icon shows\n",
                   shell->tray_unavailable_reason().c_str());
    }
    return setup;
  });
  shell->set_window_handler([app](WindowEvent& event) { on_window_event(*app, event); });
  shell->set_tray_handlers([app](const TrayMenuEvent& event) { on_tray_menu_event(*app, event); },
                           [app](const TrayIconEvent& event) { on_tray_icon_event(*app, event); });

  shell::PageConfig page{
      .app_id = std::string(config::kIdentifier),
      .title = std::string(config::kMainWindow.title),
      .page = std::string(config::kMainWindow.page),
      .width = config::kMainWindow.width,
      .height = config::kMainWindow.height,
      .resizable = config::kMainWindow.resizable,
      .maximized = config::kMainWindow.maximized,
      .fullscreen = config::kMainWindow.fullscreen,
      .visible = config::kMainWindow.visible,
      .centered = config::kMainWindow.centered,
      .decorations = config::kMainWindow.decorations,
      .closable = config::kMainWindow.closable,
      .always_on_top = config::kMainWindow.always_on_top,
      .all_workspaces = config::kMainWindow.all_workspaces,
      .transparent = config::kMainWindow.transparent,
      .focus = config::kMainWindow.focus,
      .content_security_policy = std::string(config::kContentSecurityPolicy),
  };
  Result<shell::BuildOutcome> built = shell->build(argc, argv, page);
  if (!built) {
    std::fprintf(stderr, "kavelstrom: %s\n", built.error().c_str());
    end_process(EXIT_FAILURE);
  }
  if (*built == shell::BuildOutcome::kHandedOver) end_process(shell->handed_over_status());

  shell::RunOutcome outcome = shell->run([app](RunEventKind event) { on_run_event(*app, event); });
  if (outcome.setup_error) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 outcome.setup_error->c_str());
  }
  end_process(outcome.status);
}

}  // namespace kv

// An exception that gets this far has no one left to hand it to: it ends the
// program through std::terminate, which names it.
int main(int argc, char** argv) { kv::app_main(argc, argv); }  // NOLINT(bugprone-exception-escape)
