// Test builds only (KV_SHELL_TEST_HOOKS): the window tests drive the real
// program through a D-Bus object on the program's own bus connection. They
// run scripts in the page as the page itself would, read the tray, the
// window and any dialog on screen back from the GTK objects, choose menu
// items, ask the window to close, emit an event from a worker thread, put a
// text on the clipboard as another program would, and take a screenshot.

#include "shell_impl.h"

#ifdef KV_SHELL_TEST_HOOKS

#include <thread>

#include <nlohmann/json.hpp>

namespace kv::shell {

namespace {

constexpr const char* kObjectPath = "/com/kavelstrom/desktop/Test";
constexpr const char* kInterface = "com.kavelstrom.desktop.Test";
constexpr const char* kIntrospection = R"XML(<node>
  <interface name='com.kavelstrom.desktop.Test'>
    <method name='Run'><arg type='s' name='body' direction='in'/><arg type='s' name='json' direction='out'/></method>
    <method name='State'><arg type='s' name='json' direction='out'/></method>
    <method name='Activate'><arg type='s' name='id' direction='in'/></method>
    <method name='Close'/>
    <method name='Emit'><arg type='s' name='name' direction='in'/><arg type='s' name='payload' direction='in'/></method>
    <method name='Screenshot'><arg type='s' name='path' direction='in'/></method>
    <method name='SetClipboard'><arg type='s' name='text' direction='in'/></method>
  </interface>
</node>)XML";

// Returns an empty label for an absent item; the casts hold only for items made by the tray's own
// make_item, which are GtkTrayItem objects wrapping a GtkMenuItem.
std::string label_of(const std::shared_ptr<TrayItem>& item) {
  if (!item) return {};
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(static_cast<const GtkTrayItem&>(*item).widget()));
  return label != nullptr ? label : "";
}

// Ordered JSON keeps the keys in insertion order in the dump. Every window field falls back to
// false, 0 or an empty string while no window exists, so State can be asked at any time.
std::string state_json(Shell::Impl& impl) {
  nlohmann::ordered_json state;
  GtkWidget* window = impl.window.window;
  int width = 0, height = 0;
  if (window != nullptr) gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // The view has no URI until a load starts, hence the null check and the empty string in the
  // output.
  const char* uri = impl.window.view != nullptr ? webkit_web_view_get_uri(impl.window.view) : nullptr;
  state["window"] = {
      {"visible", window != nullptr && gtk_widget_get_visible(window)},
      {"width", width},
      {"height", height},
      {"resizable", window != nullptr && gtk_window_get_resizable(GTK_WINDOW(window))},
      {"decorated", window != nullptr && gtk_window_get_decorated(GTK_WINDOW(window))},
      {"deletable", window != nullptr && gtk_window_get_deletable(GTK_WINDOW(window))},
      {"maximized", window != nullptr && gtk_window_is_maximized(GTK_WINDOW(window))},
      {"accepts_focus", window != nullptr && gtk_window_get_accept_focus(GTK_WINDOW(window))},
      {"title", window != nullptr ? gtk_window_get_title(GTK_WINDOW(window)) : ""},
      {"has_icon", window != nullptr && gtk_window_get_icon(GTK_WINDOW(window)) != nullptr},
      {"uri", uri != nullptr ? uri : ""},
  };
  // Every dialog on screen (print, file chooser), by its type.
  nlohmann::ordered_json dialogs = nlohmann::ordered_json::array();
  // The list holds the toplevels without extra references, so only the list itself is freed below.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* at = toplevels; at != nullptr; at = at->next) {
    auto* other = GTK_WIDGET(at->data);
    if (GTK_IS_DIALOG(other) && gtk_widget_get_visible(other)) dialogs.push_back(G_OBJECT_TYPE_NAME(other));
  }
  g_list_free(toplevels);
  state["dialogs"] = dialogs;
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  if (impl.tray) {
    const TrayItems& made = impl.tray->items();
    // Items are reported in the fixed order toggle, open, quit; an item that was never made is
    // skipped, not reported as empty.
    for (const auto& item : {made.toggle, made.open, made.quit}) {
      if (item) items.push_back({{"id", static_cast<const GtkTrayItem&>(*item).id()}, {"label", label_of(item)}});
    }
  }
  // The && binds before ?:, so "image" reads "off" both for the off image and when no tray exists.
  state["tray"] = {
      {"exists", impl.tray && impl.tray->exists()},
      {"visible", impl.tray && impl.tray->visible()},
      {"image", impl.tray && impl.tray->image() == TrayImage::kOn ? "on" : "off"},
      {"tooltip", impl.tray ? impl.tray->tooltip() : ""},
      {"items", items},
  };
  return state.dump();
}

// Finishes the deferred Run reply whose invocation came as user data; each path sends exactly one
// reply, an error or a value.
void on_run_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* invocation = static_cast<GDBusMethodInvocation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s",
                                          error != nullptr ? error->message : "script failed");
    if (error != nullptr) g_error_free(error);
    return;
  }
  // An undefined result, or one that cannot be turned into JSON, is sent as the text "null".
  gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", json != nullptr ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

// Dispatches on the method name. Every branch replies before returning, except Run, whose reply
// waits for on_run_finished.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto& impl = *static_cast<Shell::Impl*>(data);
  const std::string_view name(method);
  if (name == "Run") {
    const gchar* body = nullptr;
    // "&s" borrows the string from the parameters variant instead of copying it.
    g_variant_get(parameters, "(&s)", &body);
    // The body runs as a function with no arguments in the page's default world, like the page's
    // own script; -1 means the body ends at its NUL.
    webkit_web_view_call_async_javascript_function(impl.window.view, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_run_finished, invocation);
    return;
  }
  if (name == "State") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", state_json(impl).c_str()));
    return;
  }
  if (name == "Activate") {
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&s)", &id);
    if (impl.tray) {
      const TrayItems& made = impl.tray->items();
      for (const auto& item : {made.toggle, made.open, made.quit}) {
        // Every item with this id is activated. An unknown id, or no tray, activates nothing and
        // still succeeds.
        if (item && static_cast<const GtkTrayItem&>(*item).id() == id) {
          gtk_menu_item_activate(GTK_MENU_ITEM(static_cast<const GtkTrayItem&>(*item).widget()));
        }
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Close") {
    // Closing goes through the same request as the window's close button, so the window handler
    // sees it.
    if (impl.window.window != nullptr) gtk_window_close(GTK_WINDOW(impl.window.window));
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Emit") {
    const gchar* event = nullptr;
    const gchar* payload = nullptr;
    g_variant_get(parameters, "(&s&s)", &event, &payload);
    // Copies are taken first because the borrowed strings belong to the parameters variant, not to
    // the worker.
    std::string event_name = event, payload_json = payload;
    // From a thread of its own, as the core's workers emit.
    std::thread worker([&impl, event_name, payload_json] { (void)impl.owner.emit_event(event_name, payload_json); });
    // Joining waits only until emit_event returns on the worker. The by-reference capture of impl
    // cannot outlive this call.
    worker.join();
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (name == "Screenshot") {
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&s)", &path);
    GdkWindow* gdk_window = impl.window.window != nullptr ? gtk_widget_get_window(impl.window.window) : nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_window != nullptr) {
      // Captures the whole window at its current size. A window that is not realised has no
      // GdkWindow, and the capture is skipped.
      pixbuf = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                          gdk_window_get_height(gdk_window));
    }
    GError* error = nullptr;
    // When there is no pixbuf, error stays null and the reply reads "no window to capture".
    if (pixbuf == nullptr || !gdk_pixbuf_save(pixbuf, path, "png", &error, nullptr)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "%s",
                                            error != nullptr ? error->message : "no window to capture");
      if (error != nullptr) g_error_free(error);
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    return;
  }
  if (name == "SetClipboard") {
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    // Sets the CLIPBOARD selection, not PRIMARY; -1 takes the text up to its NUL.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // Any name without a branch above gets the standard unknown-method error.
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
}

}  // namespace

// Hooks exist only with a session bus connection: without one, or if the introspection fails to
// parse, the program runs without them. The registration's result is not checked.
void attach_test_hooks(Shell::Impl& impl) {
  GDBusConnection* bus = impl.instance ? impl.instance->bus() : nullptr;
  if (bus == nullptr) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  if (node == nullptr) return;
  // Static because the connection keeps using the vtable pointer for as long as the object stays
  // registered.
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kObjectPath, g_dbus_node_info_lookup_interface(node, kInterface), &vtable,
                                    &impl, nullptr, nullptr);
  // Dropping the node is fine here, since the registration holds its own reference to the
  // interface info.
  g_dbus_node_info_unref(node);
}

}  // namespace kv::shell

#else

namespace kv::shell {

// Without KV_SHELL_TEST_HOOKS, the call compiles to nothing, so callers need no condition of their
// own.
void attach_test_hooks(Shell::Impl&) {}

}  // namespace kv::shell

#endif
