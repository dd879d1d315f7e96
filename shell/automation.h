#pragma once

// WebDriver support, compiled in only with KV_AUTOMATION: when the program
// was started by WebKitWebDriver, the driver's automation session gets the
// program's one web view, the single-instance guard stands aside and the
// view's "close" ends the program. Without KV_AUTOMATION every function here
// does nothing and launched_by_automation() is false.

#include <functional>

#include <webkit2/webkit2.h>

namespace kv::shell {

// True when a WebDriver server launched this process (it sets
// WEBKIT_INSPECTOR_SERVER for the program it starts).
bool launched_by_automation();

// Lets the driver take over `context` and hands it `view`, which must have
// been made with "is-controlled-by-automation" = launched_by_automation().
// `on_close` runs on the main thread when the driver closes the view.
void attach_automation(WebKitWebContext* context, WebKitWebView* view, std::function<void()> on_close);

}  // namespace kv::shell
