#include "automation.h"

#include <cstdlib>
#include <string>

#include "identity.h"

#ifdef KV_AUTOMATION

namespace kv::shell {

namespace {

struct Automation {
  WebKitWebView* view = nullptr;
  std::function<void()> on_close;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The driver gets the window the program already shows, not a new one:
  // there is exactly one window, and the page in it is what is under test.
  return static_cast<Automation*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
  webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor, config::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* automation = static_cast<Automation*>(data);
  if (automation->on_close) automation->on_close();
}

}  // namespace

bool launched_by_automation() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  return server != nullptr && *server != '\0';
}

void attach_automation(WebKitWebContext* context, WebKitWebView* view, std::function<void()> on_close) {
  if (!launched_by_automation() || context == nullptr || view == nullptr) return;
  // Lives as long as the program: the session and the view may call back
  // until the process ends.
  auto* automation = new Automation{view, std::move(on_close)};
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), automation);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), automation);
}

}  // namespace kv::shell

#else

namespace kv::shell {

bool launched_by_automation() { return false; }
void attach_automation(WebKitWebContext*, WebKitWebView*, std::function<void()>) {}

}  // namespace kv::shell

#endif
