/*
 * Claims the tray manager's selection with a 1x1 window that is never mapped, so the code under
 * test sees an owner; without a display owned() stays false.
 */
#include "fake_xembed_tray.h"

#include <X11/Xlib.h>

#include <string>

FakeXembedTray::FakeXembedTray() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  const int screen = DefaultScreen(display_);
  const Window window = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 1, 1, 0, 0, 0);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display_, name.c_str(), False);
  XSetSelectionOwner(display_, selection, window, CurrentTime);
  // Confirmed through the server rather than assumed.
  owned_ = XGetSelectionOwner(display_, selection) == window;
}

// The selection goes with the connection.
FakeXembedTray::~FakeXembedTray() {
  if (display_ != nullptr) XCloseDisplay(display_);
}
