#include "tray_icon.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tunnel_values/descriptor.h"
#include "xembed_tray.h"

// For the indicator's class layout only: every function of the library is
// looked up at run time, so a desktop without it still runs the program.
#include <libayatana-appindicator/app-indicator.h>

namespace kv::shell {

namespace {

using tunnel_values::UniqueFd;
using tunnel_values::write_all;

constexpr const char* kIndicatorLibrary = "libayatana-appindicator3.so.1";
constexpr const char* kImageOff = "kavelstrom-tray-off";
constexpr const char* kImageOn = "kavelstrom-tray-on";
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

const char* image_name(TrayImage image) { return image == TrayImage::kOn ? kImageOn : kImageOff; }

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes `bytes` as `name` in the directory `dir` through a file of this
// process's own, renamed into place: another start writing the same image
// at the same time never leaves half of one.
Status write_image(int dir, const std::string& name, std::string_view bytes) {
  const std::string temporary = name + "." + std::to_string(getpid());
  UniqueFd fd(openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return failure(errno_text("cannot write " + name));
  if (!write_all(fd.get(), bytes).whole) {
    const std::string error = errno_text("cannot write " + name);
    fd.reset();
    (void)unlinkat(dir, temporary.c_str(), 0);
    return failure(error);
  }
  if (close(fd.release()) != 0 || renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    const std::string error = errno_text("cannot write " + name);
    (void)unlinkat(dir, temporary.c_str(), 0);
    return failure(error);
  }
  return success();
}

// The indicator takes file names, not pixels: the two images go to one
// directory of this user's under the runtime directory (GLib's fallback is
// the user's cache directory), made once and rewritten by every start, so
// that no road out of the program has a directory to remove. The runtime
// directory may be shared with other users, so the name carries the user
// id, and whatever holds the name must be this user's own directory (not a
// link, not a file, not another user's); it is made private.
Result<std::string> write_tray_images(std::string_view png_off, std::string_view png_on) {
  const std::string path =
      std::string(g_get_user_runtime_dir()) + "/kavelstrom-tray-" + std::to_string(static_cast<unsigned>(geteuid()));
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failure(errno_text("cannot make " + path));
  const UniqueFd dir_fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.valid()) return failure(errno_text(path + " is no plain directory"));
  const int dir = dir_fd.get();
  struct stat info {};
  Status written = success();
  if (fstat(dir, &info) != 0) {
    written = failure(errno_text("cannot read " + path));
  } else if (info.st_uid != geteuid()) {
    written = failure(path + " belongs to another user");
  } else if ((info.st_mode & 07777) != 0700 && fchmod(dir, 0700) != 0) {
    written = failure(errno_text("cannot make " + path + " private"));
  } else {
    written = write_image(dir, std::string(kImageOff) + ".png", png_off);
    if (written) written = write_image(dir, std::string(kImageOn) + ".png", png_on);
  }
  if (!written) return failure(written.error());
  return path;
}

constexpr const char* kTrayKey = "kv-tray";

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

enum class Watcher { kHost, kNoHost, kNone, kNoAnswer };

// Asks the status-notifier watcher whether a host (a panel that shows the
// items) has registered with it. One call to the well-known name: without
// an owner the bus answers with an error at once, and no watcher is started
// for the question, since a new one would have no host yet.
Watcher ask_watcher(GDBusConnection* bus, int timeout_ms) {
  if (bus == nullptr) return Watcher::kNone;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  if (reply == nullptr) {
    const bool none = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
    g_error_free(error);
    return none ? Watcher::kNone : Watcher::kNoAnswer;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered ? Watcher::kHost : Watcher::kNoHost;
}

}  // namespace

// Where no status-notifier host runs, the indicator library falls back to an
// XEmbed status icon, and its own fallback reads past the end of the icon
// search path (it crashed the program under Xvfb within seconds). The tray
// makes that status icon itself; it also reports the left click that an
// indicator never does.
struct Tray::Fallback {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  static GtkStatusIcon* make(AppIndicator* indicator) {
    auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey));
    if (tray == nullptr) return nullptr;
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(tray->image_path(tray->image_).c_str());
    gtk_status_icon_set_title(icon, tray->tooltip_.c_str());
    gtk_status_icon_set_tooltip_text(icon, tray->tooltip_.c_str());
    g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                       static_cast<Tray*>(data)->icon_event(
                           TrayIconEvent{TrayIconEventKind::kClick, MouseButton::kLeft, MouseButtonState::kUp});
                     }),
                     tray);
    g_signal_connect(
        icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
          auto* self = static_cast<Tray*>(data);
          self->icon_event(TrayIconEvent{TrayIconEventKind::kClick, MouseButton::kRight, MouseButtonState::kUp});
          if (self->menu_ != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(self->menu_), nullptr);
        }),
        tray);
    tray->status_icon_ = icon;
    return icon;
  }

  static void drop(AppIndicator* indicator, GtkStatusIcon* icon) {
    auto* tray = static_cast<Tray*>(g_object_get_data(G_OBJECT(indicator), kTrayKey));
    if (tray != nullptr && tray->status_icon_ == icon) tray->status_icon_ = nullptr;
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
};

// The few indicator functions the tray uses, looked up in the library.
struct Tray::Library {
  void* handle = nullptr;
  GType (*get_type)() = nullptr;
  GObject* (*new_with_path)(const char*, const char*, int, const char*) = nullptr;
  void (*set_status)(GObject*, int) = nullptr;
  void (*set_menu)(GObject*, GtkMenu*) = nullptr;
  void (*set_icon_full)(GObject*, const char*, const char*) = nullptr;
  void (*set_title)(GObject*, const char*) = nullptr;

  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }

  // Empty when every symbol was found, else the reason.
  std::string load() {
    handle = dlopen(kIndicatorLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      return why != nullptr ? why : "cannot load the indicator library";
    }
    auto find = [this](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
      return fn != nullptr;
    };
    if (!find(get_type, "app_indicator_get_type") || !find(new_with_path, "app_indicator_new_with_path") ||
        !find(set_status, "app_indicator_set_status") || !find(set_menu, "app_indicator_set_menu") ||
        !find(set_icon_full, "app_indicator_set_icon_full") || !find(set_title, "app_indicator_set_title")) {
      return "the indicator library lacks a function";
    }
    return {};
  }
};

Tray::Tray(std::string_view png_off, std::string_view png_on, const std::function<void(const TrayMenuEvent&)>* on_menu,
           const std::function<void(const TrayIconEvent&)>* on_icon, GDBusConnection* bus)
    : library_(std::make_unique<Library>()), on_menu_(on_menu), on_icon_(on_icon), bus_(bus) {
  unavailable_reason_ = library_->load();
  if (!unavailable_reason_.empty()) {
    library_.reset();
    return;
  }
  Result<std::string> dir = write_tray_images(png_off, png_on);
  if (!dir) {
    unavailable_reason_ = "cannot write the tray's images: " + dir.error();
    library_.reset();
    return;
  }
  image_dir_ = *dir;
}

std::string Tray::image_path(TrayImage image) const { return image_dir_ + "/" + image_name(image) + ".png"; }

bool Tray::visible() const {
  if (indicator_ == nullptr) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_ != nullptr && gtk_status_icon_is_embedded(status_icon_)) return true;
  G_GNUC_END_IGNORE_DEPRECATIONS
  switch (ask_watcher(bus_, kHostAnswerMs)) {
    case Watcher::kHost: return true;
    case Watcher::kNoHost:
    case Watcher::kNoAnswer: return false;
    // Without a watcher the indicator docks its status icon in an XEmbed
    // tray; at start that icon does not exist yet, but the tray does.
    case Watcher::kNone: break;
  }
  return xembed_tray_runs();
}

std::string Tray::unavailable_reason() const {
  if (!unavailable_reason_.empty()) return unavailable_reason_;
  if (bus_ == nullptr) return "no session bus for a status-notifier host, and no system tray holds the status icon";
  return "no status-notifier host on the session bus, and no system tray holds the status icon";
}

void Tray::icon_event(const TrayIconEvent& event) const {
  if (on_icon_ != nullptr && *on_icon_) (*on_icon_)(event);
}

// The image directory stays: the next start reuses it, and another
// instance of this user's (another session) may be showing its images.
Tray::~Tray() {
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (menu_ != nullptr) g_object_unref(menu_);
}

Result<std::shared_ptr<TrayItem>> Tray::make_item(std::string_view id, std::string_view text) {
  GtkWidget* widget = gtk_menu_item_new_with_label(std::string(text).c_str());
  if (widget == nullptr) return failure("cannot make the menu item " + std::string(id));
  auto item = std::make_shared<GtkTrayItem>(std::string(id), widget);
  struct Activation {
    std::string id;
    const std::function<void(const TrayMenuEvent&)>* handler;
  };
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        const auto* activation = static_cast<const Activation*>(data);
        if (activation->handler != nullptr && *activation->handler)
          (*activation->handler)(TrayMenuEvent{activation->id});
      }),
      new Activation{std::string(id), on_menu_},
      [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
  return std::shared_ptr<TrayItem>(std::move(item));
}

Status Tray::make_menu(const TrayItems& items) {
  if (!items.toggle || !items.open || !items.quit) return failure("cannot make the tray menu: an item is missing");
  menu_ = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  for (const auto& item : {items.toggle, items.open, items.quit}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), static_cast<const GtkTrayItem&>(*item).widget());
  }
  gtk_widget_show_all(menu_);
  items_ = items;
  return success();
}

Status Tray::build_icon(const TrayIconSetup& setup) {
  if (menu_ == nullptr) return failure("cannot make the tray icon: no menu");
  image_ = setup.image;
  tooltip_ = setup.tooltip;
  built_ = true;
  if (!library_) return success();  // kept inside the program only

  // The one indicator class of the process gets our fallback before the
  // first indicator exists.
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(library_->get_type()));
  klass->fallback = Fallback::make;
  klass->unfallback = Fallback::drop;
  g_type_class_unref(klass);

  indicator_ = library_->new_with_path(setup.id.c_str(), image_name(setup.image), kCategoryApplicationStatus,
                                       image_dir_.c_str());
  if (indicator_ == nullptr) {
    built_ = false;
    return failure("cannot make the tray icon");
  }
  g_object_set_data(indicator_, kTrayKey, this);
  // The indicator has no tooltip of its own; hosts show its title instead.
  library_->set_title(indicator_, tooltip_.c_str());
  library_->set_icon_full(indicator_, image_name(setup.image), tooltip_.c_str());
  // The menu opens on the host's own gesture; a left click never opens it.
  library_->set_menu(indicator_, GTK_MENU(menu_));
  library_->set_status(indicator_, kStatusActive);
  return success();
}

Status Tray::set_image(TrayImage image) {
  if (!built_) return failure("no tray icon");
  image_ = image;
  if (indicator_ != nullptr) library_->set_icon_full(indicator_, image_name(image), tooltip_.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_ != nullptr) gtk_status_icon_set_from_file(status_icon_, image_path(image).c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  return success();
}

Status Tray::set_tooltip(std::string_view text) {
  if (!built_) return failure("no tray icon");
  tooltip_ = std::string(text);
  if (indicator_ != nullptr) library_->set_title(indicator_, tooltip_.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_ != nullptr) {
    gtk_status_icon_set_title(status_icon_, tooltip_.c_str());
    gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return success();
}

Status Tray::set_item_text(const TrayItem& item, std::string_view text) {
  const auto* gtk_item = dynamic_cast<const GtkTrayItem*>(&item);
  if (gtk_item == nullptr) return failure("not a menu item of this tray");
  gtk_menu_item_set_label(GTK_MENU_ITEM(gtk_item->widget()), std::string(text).c_str());
  return success();
}

}  // namespace kv::shell
