#pragma once

// Stands in for a panel's XEmbed system tray on the test's display: owns the
// tray manager's selection of the default screen until destroyed. It docks
// nothing; a status icon that asks to dock simply waits.

// NOLINTNEXTLINE(bugprone-reserved-identifier): Xlib's own name of the display, so this header needs no Xlib
struct _XDisplay;

class FakeXembedTray {
 public:
  FakeXembedTray();
  ~FakeXembedTray();
  FakeXembedTray(const FakeXembedTray&) = delete;
  FakeXembedTray& operator=(const FakeXembedTray&) = delete;

  bool owned() const { return owned_; }

 private:
  _XDisplay* display_ = nullptr;
  bool owned_ = false;
};
