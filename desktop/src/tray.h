#pragma once

// The tray icon with its three-item menu: what each gesture does and which
// texts the tray shows, and the setup step that builds it. The shell carries
// the changes out over GTK; nothing here links it.

#include <memory>
#include <string>
#include <string_view>

#include "shell_port.h"
#include "tunnel_status.h"

namespace kv {

class App;

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kItemToggle = "toggle";
inline constexpr std::string_view kItemOpen = "open";
inline constexpr std::string_view kItemQuit = "quit";

// The tray's texts in English or Arabic (`arabic` as in tray_arabic).
std::string_view tray_tooltip(TunnelState state, bool arabic);
std::string_view tray_toggle_text(TunnelState state, bool arabic);
std::string_view tray_open_text(bool arabic);
std::string_view tray_quit_text(bool arabic);
// "on" shows the on image; "connecting" and "off" the off image.
TrayImage tray_image_for(TunnelState state);
// The image, the tooltip and the three item texts for `state`.
TrayLabels tray_labels(TunnelState state, bool arabic);

// What the setup step makes the tray icon with.
struct TrayIconSetup {
  std::string id;
  TrayImage image = TrayImage::kOff;
  std::string tooltip;
  TrayItems menu;
  bool menu_on_left_click = false;
};

// What the setup step needs from the shell beyond ShellPort. Called on the
// main thread only.
class TrayBuilder {
 public:
  virtual ~TrayBuilder() = default;
  [[nodiscard]] virtual Result<std::shared_ptr<TrayItem>> make_menu_item(std::string_view id,
                                                                         std::string_view text) = 0;
  [[nodiscard]] virtual Status make_menu(const TrayItems& items) = 0;
  [[nodiscard]] virtual Status build_tray_icon(const TrayIconSetup& setup) = 0;
};

struct TrayMenuEvent {
  std::string id;
};

enum class TrayIconEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kUp, kDown };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::kClick;
  MouseButton button = MouseButton::kLeft;         // clicks only
  MouseButtonState state = MouseButtonState::kUp;  // clicks only
};

// The setup hook: builds the tray in the language of tray_arabic with the
// "off" texts and image, stores the item handles in App, shows the window
// unless `start_hidden` and the tray icon is visible, and starts the
// start-up reconciliation. The error names the step that failed.
[[nodiscard]] Status app_setup(App& app, TrayBuilder& tray, bool start_hidden);

// Relabels the tray icon and all three items for `state` in the language
// that tray_arabic holds when the main thread makes the change (one step
// there, which a set_lang cannot split); every failure is dropped and the
// next change still tried.
void update_tray(App& app, TunnelState state);

void on_tray_menu_event(App& app, const TrayMenuEvent& event);
void on_tray_icon_event(App& app, const TrayIconEvent& event);

}  // namespace kv
