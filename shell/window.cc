#include "window.h"

#include <algorithm>
#include <cstdio>

#include "automation.h"
#include "page_scheme.h"

namespace kv::shell {

namespace {

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

constexpr const char* kPageKey = "kv-page";

// The page's document and how the view keeps it: only the shell's own
// loads of it, and one more when the web process has ended.
struct Page {
  std::string url;
  bool own_load = false;  // the shell has asked for `url` and WebKit has not yet weighed it
  ReloadPacer pacer;
  guint reload = 0;  // the timer of a reload to come
};

Page& page_of(WebKitWebView* view) { return *static_cast<Page*>(g_object_get_data(G_OBJECT(view), kPageKey)); }

void start_load(WebKitWebView* view) {
  Page& page = page_of(view);
  page.own_load = true;
  webkit_web_view_load_uri(view, page.url.c_str());
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
  }
  return "ended";
}

// Without its web process the view stays blank for good: the page is loaded
// again (the core keeps its state, and the page starts afresh from it).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  Page& page = page_of(view);
  if (page.reload != 0) return;
  const std::chrono::milliseconds wait = page.pacer.wait(ReloadPacer::Clock::now());
  if (wait.count() == 0) {
    std::fprintf(stderr, "kavelstrom: the page's web process %s; loading the page again\n", termination_text(reason));
  } else {
    std::fprintf(stderr, "kavelstrom: the page's web process %s; loading the page again in %lld s\n",
                 termination_text(reason), static_cast<long long>((wait.count() + 999) / 1000));
  }
  page.reload = g_timeout_add(
      static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto* view = static_cast<WebKitWebView*>(data);
        Page& page = page_of(view);
        page.reload = 0;
        page.pacer.reloaded(ReloadPacer::Clock::now());
        start_load(view);
        return G_SOURCE_REMOVE;
      },
      view);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Only the shell's own load of the page's document goes through. Any
      // other navigation, even to another embedded file or to the page's
      // document again (a reload, a history step), would replace the page
      // and its state, or leave a view without the bridge.
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      Page& page = page_of(view);
      if (page.own_load && uri != nullptr && page.url == uri) {
        page.own_load = false;
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Every permission is denied, the clipboard's among them: the page reads
// nothing from it (its copy buttons only write, on the user's click).
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// The page prints nothing and asks for no file; a script must not open
// either dialog over the window.
gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (kDebugBuild) return FALSE;
  // Inputs keep their editing menu; everywhere else there is none.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer handler) {
  const auto* on_window_event = static_cast<const std::function<void(WindowEvent&)>*>(handler);
  if (on_window_event == nullptr || !*on_window_event) return FALSE;
  WindowEvent event{.kind = WindowEventKind::kCloseRequested};
  (*on_window_event)(event);
  return event.prevent_close ? TRUE : FALSE;
}

}  // namespace

std::vector<std::string> preferred_languages(const char* const* locale_names) {
  std::vector<std::string> languages;
  for (const char* const* name = locale_names; name != nullptr && *name != nullptr; ++name) {
    std::string language(*name);
    language = language.substr(0, language.find_first_of(".@"));
    if (language.empty() || language == "C" || language == "POSIX") continue;
    std::replace(language.begin(), language.end(), '_', '-');
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) languages.push_back(language);
  }
  return languages;
}

std::vector<std::string> set_engine_variables() {
  std::vector<std::string> set;
  for (const EngineVariable& variable : kEngineVariables) {
    if (g_getenv(variable.name) != nullptr) continue;
    if (g_setenv(variable.name, variable.value, FALSE)) set.emplace_back(variable.name);
  }
  return set;
}

WebKitWebContext* make_web_context(const std::string& policy) {
  // Nothing of WebKit's own on disk (HSTS database, storage, media keys,
  // caches): the program's one file of its own is the saved session, and the
  // page stores nothing.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_page_scheme(context, policy);

  std::vector<std::string> languages = preferred_languages(g_get_language_names());
  std::vector<const gchar*> pointers;
  for (const std::string& language : languages) pointers.push_back(language.c_str());
  pointers.push_back(nullptr);
  if (!languages.empty()) webkit_web_context_set_preferred_languages(context, pointers.data());
  return context;
}

MainWindow make_main_window(GtkApplication* application, WebKitWebContext* context, const PageConfig& config,
                            const std::function<void(WindowEvent&)>* on_window_event, const unsigned char* icon_rgba,
                            std::size_t icon_size) {
  MainWindow made;
  made.window = gtk_application_window_new(application);
  GtkWindow* window = GTK_WINDOW(made.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_default_size(window, config.width, config.height);
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_deletable(window, config.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, config.always_on_top ? TRUE : FALSE);
  if (config.all_workspaces) gtk_window_stick(window);
  gtk_window_set_accept_focus(window, config.focus ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, config.focus ? TRUE : FALSE);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_window_get_screen(window));
    if (rgba != nullptr) gtk_widget_set_visual(made.window, rgba);
    gtk_widget_set_app_paintable(made.window, TRUE);
  }

  if (icon_rgba != nullptr && icon_size == 32u * 32u * 4u) {
    GBytes* bytes = g_bytes_new_static(icon_rgba, icon_size);
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  // A driver can only take a view made for it: the flag cannot be set later.
  made.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                           launched_by_automation() ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(made.view);
  // Software rendering: about 65 MiB less in the web process, and a page of
  // this kind draws correctly on every X server, Xvfb included.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, kDebugBuild ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Off, so a script neither reads the clipboard nor writes it on its own;
  // a copy started by the user's click still writes it.
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

  auto* page = new Page();
  page->url = page_url(config.page);
  g_object_set_data_full(G_OBJECT(made.view), kPageKey, page, [](gpointer data) { delete static_cast<Page*>(data); });
  g_signal_connect(made.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(made.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(made.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(made.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(made.view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(made.view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
  g_signal_connect(made.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(made.window, "delete-event", G_CALLBACK(on_delete),
                   const_cast<std::function<void(WindowEvent&)>*>(on_window_event));

  // The size request, not only the default size: a window that cannot be
  // resized takes the size of its content.
  gtk_widget_set_size_request(GTK_WIDGET(made.view), config.width, config.height);
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(made.view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(made.window), GTK_WIDGET(made.view));
  gtk_widget_show(GTK_WIDGET(made.view));
  if (config.visible) gtk_widget_show(made.window);
  return made;
}

std::chrono::milliseconds ReloadPacer::wait(Clock::time_point now) const {
  if (recent_.size() < kBurst) return std::chrono::milliseconds(0);
  const auto since = now - recent_.front();
  if (since >= kWindow) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(kWindow - since);
}

void ReloadPacer::reloaded(Clock::time_point at) {
  recent_.push_back(at);
  while (recent_.size() > kBurst) recent_.pop_front();
}

void load_page(const MainWindow& made) { start_load(made.view); }

void apply_window_action(const MainWindow& made, WindowAction action) {
  if (made.window == nullptr) return;
  GtkWindow* window = GTK_WINDOW(made.window);
  switch (action) {
    case WindowAction::kUnminimize: gtk_window_deiconify(window); break;
    case WindowAction::kShow: gtk_widget_show(made.window); break;
    case WindowAction::kFocus: gtk_window_present(window); break;
    case WindowAction::kHide: gtk_widget_hide(made.window); break;
  }
}

}  // namespace kv::shell
