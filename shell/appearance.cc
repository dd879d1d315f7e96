/*
 * Makes GTK's dark-theme preference follow the settings portal's color-scheme value.
 * follow_color_scheme subscribes to SettingChanged and starts one asynchronous Read. Both the Read
 * reply (on_read) and matching signals (on_changed) pass an owned GVariant to apply, which unwraps
 * it and sets gtk-application-prefer-dark-theme. There is no state besides GTK's default settings
 * object.
 */
#include "appearance.h"

#include <gtk/gtk.h>

namespace kv::shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// 0 no preference (the theme decides), 1 prefer dark, 2 prefer light.
// Takes the reference of `value`.
void apply(GVariant* value) {
  // Unwraps nested variants to any depth and drops each outer layer's reference, so a bare u and a
  // u inside one or more v are handled the same way.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(value);
    // A value of 0, any other number, or a value that is not a u32 changes nothing, so GTK keeps
    // whatever preference it last had.
    if (scheme == 1 || scheme == 2) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE,
                   nullptr);
    }
  }
  g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  // Errors, including a desktop with no portal or a 2000 ms timeout, are discarded, and the
  // preference stays as it is.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;
  GVariant* value = nullptr;
  // "(v)" hands back a new reference, which apply takes over and releases.
  g_variant_get(reply, "(v)", &value);
  apply(value);
  g_variant_unref(reply);
}

void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The type is checked first because g_variant_get with a format that does not match the value is
  // an error.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  // The &s strings borrow from parameters, while v yields an owned reference that each branch
  // below releases.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) {
    apply(value);
  } else {
    g_variant_unref(value);  // every other setting: fonts, cursor, accent colour
  }
}

}  // namespace

void follow_color_scheme(GDBusConnection* bus) {
  if (bus == nullptr) return;
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr, nullptr);
  // Neither the subscription id nor any cancellable is kept, so the signal stays subscribed for as
  // long as the connection lives.
  g_dbus_connection_call(bus, kPortal, kPortalPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_read, nullptr);
}

}  // namespace kv::shell
