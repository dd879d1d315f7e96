/*
 * Maps a tunnel state and a language flag to the tray's texts and image, builds the tray once at
 * setup, and routes the tray's gestures. Every text comes from one of two constant tables picked
 * by texts(), so each returned string_view points at static storage and outlives its caller.
 * app_setup makes the three items, the menu and the icon in that order and stops at the first
 * failure. It stores the item handles in App so that update_tray can later relabel the same items.
 * Menu and icon events either show the window at once or hand quit and toggle to the runtime as
 * tasks.
 */
#include "tray.h"

#include "app.h"
#include "lifecycle.h"
#include "window_events.h"

namespace kv {

namespace {

// The eight texts of one language: three tooltips and three toggle labels by tunnel state, then
// the two fixed labels. The aggregate initialisers below fill the members in this declaration
// order, so their lines must follow it.
struct TrayTexts {
  std::string_view tooltip_on, tooltip_connecting, tooltip_off;
  std::string_view toggle_off, toggle_connecting, toggle_on;
  std::string_view open, quit;
};

constexpr TrayTexts kEnglish{
    "kavelstrom: Protected",
    "kavelstrom: Connecting\u2026",
    "kavelstrom: Unprotected",
    "Connect",
    "Cancel",
    "Disconnect",
    "Open",
    "Quit",
};

constexpr TrayTexts kArabic{
    "kavelstrom: \u0645\u062d\u0645\u064a",
    "kavelstrom: \u062c\u0627\u0631\u064d \u0627\u0644\u0627\u062a\u0635\u0627\u0644\u2026",
    "kavelstrom: \u063a\u064a\u0631 \u0645\u062d\u0645\u064a",
    "\u0627\u062a\u0635\u0627\u0644",
    "\u0625\u0644\u063a\u0627\u0621",
    "\u0642\u0637\u0639 \u0627\u0644\u0627\u062a\u0635\u0627\u0644",
    "\u0641\u062a\u062d",
    "\u062e\u0631\u0648\u062c",
};

const TrayTexts& texts(bool arabic) { return arabic ? kArabic : kEnglish; }

}  // namespace

std::string_view tray_tooltip(TunnelState state, bool arabic) {
  const TrayTexts& t = texts(arabic);
  // kOff breaks out to the return after the switch, which also catches a value outside the enum,
  // so any state but on or connecting shows the off text.
  switch (state) {
    case TunnelState::kOn: return t.tooltip_on;
    case TunnelState::kConnecting: return t.tooltip_connecting;
    case TunnelState::kOff: break;
  }
  return t.tooltip_off;
}

std::string_view tray_toggle_text(TunnelState state, bool arabic) {
  const TrayTexts& t = texts(arabic);
  switch (state) {
    case TunnelState::kOn: return t.toggle_on;
    case TunnelState::kConnecting: return t.toggle_connecting;
    case TunnelState::kOff: break;
  }
  return t.toggle_off;
}

std::string_view tray_open_text(bool arabic) { return texts(arabic).open; }
std::string_view tray_quit_text(bool arabic) { return texts(arabic).quit; }

TrayImage tray_image_for(TunnelState state) { return state == TunnelState::kOn ? TrayImage::kOn : TrayImage::kOff; }

Status app_setup(App& app, TrayBuilder& tray, bool start_hidden) {
  // Read once, so the three items and the tooltip are all built in one language even if the flag
  // changes during setup.
  const bool arabic = tray_arabic.load();

  auto toggle = tray.make_menu_item(kItemToggle, tray_toggle_text(TunnelState::kOff, arabic));
  if (!toggle) return failure(toggle.error());
  auto open = tray.make_menu_item(kItemOpen, tray_open_text(arabic));
  if (!open) return failure(open.error());
  auto quit = tray.make_menu_item(kItemQuit, tray_quit_text(arabic));
  if (!quit) return failure(quit.error());
  TrayItems items{*toggle, *open, *quit};

  if (auto menu = tray.make_menu(items); !menu) return failure(menu.error());
  app.set_tray_items(items);

  TrayIconSetup setup{
      .id = std::string(kTrayId),
      .image = TrayImage::kOff,
      .tooltip = std::string(tray_tooltip(TunnelState::kOff, arabic)),
      .menu = items,
      .menu_on_left_click = false,
  };
  if (auto icon = tray.build_tray_icon(setup); !icon) return failure(icon.error());

  // Without a visible tray icon a hidden window could only come back through
  // a second start; show it so that the program is never out of reach.
  if (!start_hidden || !app.shell().tray_icon_visible()) show_main_window(app);

  // The reconciliation runs as a task after the tray and window exist; setup reports success
  // without waiting for it.
  app.runtime().spawn([&app]() { return reconcile_on_start(app); });
  return success();
}

TrayLabels tray_labels(TunnelState state, bool arabic) {
  return TrayLabels{
      .image = tray_image_for(state),
      .tooltip = std::string(tray_tooltip(state, arabic)),
      .toggle = std::string(tray_toggle_text(state, arabic)),
      .open = std::string(tray_open_text(arabic)),
      .quit = std::string(tray_quit_text(arabic)),
  };
}

void update_tray(App& app, TunnelState state) {
  const std::optional<TrayItems> items = app.tray_items();
  // The language is read in the main thread's step that sets the texts:
  // set_lang runs on the main thread, so it comes wholly before that read
  // or wholly after the texts are set, and relabels the tray itself then.
  (void)app.shell().relabel_tray(items, [state] { return tray_labels(state, tray_arabic.load()); });
}

void on_tray_menu_event(App& app, const TrayMenuEvent& event) {
  if (event.id == kItemOpen) {
    show_main_window(app);
  } else if (event.id == kItemQuit) {
    app.runtime().spawn([&app]() { return quit_app(app); });
  } else if (event.id == kItemToggle) {
    app.runtime().spawn([&app]() { return tray_toggle(app); });
  }
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
  // Only the release of a left click shows the window; the press, other buttons, double clicks and
  // hover are ignored, and setup does not tie the menu to the left click.
  if (event.kind == TrayIconEventKind::kClick && event.button == MouseButton::kLeft &&
      event.state == MouseButtonState::kUp) {
    show_main_window(app);
  }
}

}  // namespace kv
