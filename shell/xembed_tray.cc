/*
 * Checks for an XEmbed tray manager by asking the X server whether any window owns the tray
 * selection of the default screen.
 */
#include "xembed_tray.h"

#include <gdk/gdkx.h>

#include <string>

namespace kv::shell {

bool xembed_tray_runs() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  // The guard silences the deprecation warning of the screen-number lookup.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  G_GNUC_END_IGNORE_DEPRECATIONS
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

}  // namespace kv::shell
