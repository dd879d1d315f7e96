#include "url_opener.h"

#include <string>

#include <gio/gio.h>

namespace kv::shell {

Status open_in_browser(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "cannot open the address";
    if (error != nullptr) g_error_free(error);
    return failure(message);
  }
  return success();
}

}  // namespace kv::shell
