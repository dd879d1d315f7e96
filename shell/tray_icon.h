#pragma once

// The tray icon over libayatana-appindicator3, loaded at run time: a desktop
// without the library still runs the program, with the tray kept inside the
// program only (its texts are set and read back, nothing shows them). So is
// a desktop where neither a status-notifier host nor a system tray takes
// the icon in.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "shell.h"

namespace kv::shell {

class GtkTrayItem final : public TrayItem {
 public:
  GtkTrayItem(std::string id, GtkWidget* item) : id_(std::move(id)), item_(GTK_WIDGET(g_object_ref_sink(item))) {}
  ~GtkTrayItem() override { g_object_unref(item_); }
  const std::string& id() const { return id_; }
  GtkWidget* widget() const { return item_; }

 private:
  std::string id_;
  GtkWidget* item_;
};

class Tray {
 public:
  // The longest that visible() waits for the watcher's answer: it runs on
  // the main thread, and a watcher that does not answer counts as none.
  static constexpr int kHostAnswerMs = 500;

  // `png_off` and `png_on` are the two images; the handlers outlive the tray.
  // An indicator reports no clicks on its icon (its host opens the menu);
  // only the status icon of the fallback calls `on_icon`. `bus` is the
  // session bus (null without one), where visible() looks for a host.
  Tray(std::string_view png_off, std::string_view png_on, const std::function<void(const TrayMenuEvent&)>* on_menu,
       const std::function<void(const TrayIconEvent&)>* on_icon, GDBusConnection* bus);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  [[nodiscard]] Result<std::shared_ptr<TrayItem>> make_item(std::string_view id, std::string_view text);
  [[nodiscard]] Status make_menu(const TrayItems& items);
  [[nodiscard]] Status build_icon(const TrayIconSetup& setup);

  // Main thread only.
  [[nodiscard]] Status set_image(TrayImage image);
  [[nodiscard]] Status set_tooltip(std::string_view text);
  [[nodiscard]] Status set_item_text(const TrayItem& item, std::string_view text);

  bool exists() const { return built_; }
  // Whether something outside the program shows the icon now: a
  // status-notifier host registered with the watcher on the bus, or a
  // system tray holding the fallback's status icon. Asks the bus each time,
  // waiting kHostAnswerMs at most.
  bool visible() const;
  // Why visible() is false.
  std::string unavailable_reason() const;
  TrayImage image() const { return image_; }
  const std::string& tooltip() const { return tooltip_; }
  const TrayItems& items() const { return items_; }

 private:
  struct Library;
  struct Fallback;
  std::string image_path(TrayImage image) const;
  void icon_event(const TrayIconEvent& event) const;

  std::unique_ptr<Library> library_;
  const std::function<void(const TrayMenuEvent&)>* on_menu_;
  const std::function<void(const TrayIconEvent&)>* on_icon_;
  GDBusConnection* bus_;
  GtkStatusIcon* status_icon_ = nullptr;
  std::string image_dir_;
  std::string unavailable_reason_;
  GtkWidget* menu_ = nullptr;
  GObject* indicator_ = nullptr;
  bool built_ = false;
  TrayImage image_ = TrayImage::kOff;
  std::string tooltip_;
  TrayItems items_;
};

}  // namespace kv::shell
