/*
 * Launches the default handler of a URL's scheme through a launch context that unsets each dropped
 * variable, and turns any GError into a failed Status.
 */
#include "url_opener.h"

#include <string>

#include <gio/gio.h>

namespace kv::shell {

Status open_in_browser(std::string_view url, const std::vector<std::string>& dropped) {
  const std::string text(url);
  GAppLaunchContext* context = g_app_launch_context_new();
  // Unset in the launch context only, so this process keeps its own environment.
  for (const std::string& name : dropped) g_app_launch_context_unsetenv(context, name.c_str());
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(text.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) {
    std::string message = error != nullptr ? error->message : "cannot open the address";
    if (error != nullptr) g_error_free(error);
    return failure(message);
  }
  return success();
}

}  // namespace kv::shell
