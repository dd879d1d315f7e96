#pragma once

// What the program is, settled at build time: identity, the one window, the
// page's content security policy and permission set, and the outside
// addresses. Nothing here can change at run time.

#include <array>
#include <string_view>

#include "identity.h"  // generated: identifier, name, version, package

namespace kv::config {

// The service origin ("https://" and a host, no trailing "/"), the WireGuard
// gateway's default host name and the public IP-echo origin; build-time cache
// variables KV_SERVICE_ORIGIN, KV_GATEWAY_HOST and KV_IP_ECHO_ORIGIN.
std::string_view service_origin();
std::string_view gateway_host();
std::string_view ip_echo_origin();

// The origin under which the shell's command channel answers. A name under
// the reserved ".invalid" domain can never resolve to a real host, so the
// policy that admits it admits nothing outside the program.
inline constexpr std::string_view kIpcOrigin = "http://ipc.invalid";

// Six directives in this order, separated by "; ".
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self' ipc: http://ipc.invalid; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; script-src 'self'; connect-src ipc: http://ipc.invalid";

// The shell makes the window from these (shell/window.cc). The label only
// names it: the shell has this one window.
struct WindowConfig {
  std::string_view label;
  std::string_view page;  // the embedded file the window loads
  std::string_view title;
  int width;  // inner size in logical pixels
  int height;
  bool resizable;
  bool maximized;
  bool fullscreen;
  bool visible;  // created hidden; the setup step shows it unless "--hidden"
  bool centered;
  bool decorations;
  bool closable;  // closing only hides it
  bool always_on_top;
  bool all_workspaces;
  bool transparent;
  bool focus;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .page = "index.html",
    .title = kProductName,
    .width = 360,
    .height = 568,
    .resizable = false,
    .maximized = false,
    .fullscreen = false,
    .visible = false,
    .centered = true,
    .decorations = true,
    .closable = true,
    .always_on_top = false,
    .all_workspaces = false,
    .transparent = false,
    .focus = true,
};

// The shell's facilities whose default permissions the page's window gets.
// Autostart and the URL opener are not among them: the page reaches those
// only through the program's own commands.
enum class ShellFacility {
  kAppInfo,
  kEvents,  // emit, listen, unlisten
  kImages,
  kMenus,
  kPaths,
  kResources,
  kTray,
  kWebView,
  kWindow,
};

struct Capability {
  std::string_view identifier;
  std::array<std::string_view, 1> windows;
  bool app_commands;  // every command of the program's own command interface
  std::array<ShellFacility, 9> facilities;
};

inline constexpr Capability kMainCapability{
    .identifier = "main",
    .windows = {"main"},
    .app_commands = true,
    .facilities = {ShellFacility::kAppInfo, ShellFacility::kEvents, ShellFacility::kImages, ShellFacility::kMenus,
                   ShellFacility::kPaths, ShellFacility::kResources, ShellFacility::kTray, ShellFacility::kWebView,
                   ShellFacility::kWindow},
};

}  // namespace kv::config
