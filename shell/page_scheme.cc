/*
 * Serves the page's files over the custom scheme from the embedded file table.
 * register_page_scheme keeps the policy in a heap SchemeState that WebKit frees with the scheme.
 * on_request looks up each request and answers through finish, which wraps the body in a memory
 * stream and sets the status, content type and no-store caching. Only HTML documents also get the
 * Content-Security-Policy header. policy_with_script_hashes is a plain string function that builds
 * that policy.
 */
#include "page_scheme.h"

#include <memory>

#include <libsoup/soup.h>

#include "embedded_files.h"

namespace kv::shell {

namespace {

struct SchemeState {
  std::string policy;
};

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            std::string_view media_type, const std::string* policy) {
  // The body moves to the heap, and the GBytes deletes it when its last reference drops, so the
  // stream can outlive this call.
  auto* bytes_data = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_data->data(), bytes_data->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      bytes_data);
  const gsize length = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // Once a response carries its own headers WebKit ignores the separate
  // content type and refuses the scripts as "nosniff": the type goes into the
  // header list itself.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(media_type).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (policy != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* state = static_cast<const SchemeState*>(user_data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr ? raw_path : "";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const bool our_host = uri != nullptr && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");

  std::optional<std::string> body = our_host ? embedded_file(path) : std::nullopt;
  if (!body) {
    finish(request, 404, "Not Found", std::string(), "text/plain; charset=utf-8", nullptr);
    return;
  }
  std::string_view type = media_type(path);
  // Only text/html responses carry the policy; scripts and other files are sent without it.
  const bool document = type.starts_with("text/html");
  finish(request, 200, "OK", std::move(*body), type, document ? &state->policy : nullptr);
}

}  // namespace

std::string page_url(std::string_view file) { return std::string(kPageOrigin) + "/" + std::string(file); }

// Directives are split only on "; ". Example: "default-src 'self'; script-src 'self'" with
// "'sha256-A'" becomes "default-src 'self'; script-src 'self' 'sha256-A'". A policy with no
// script-src directive is returned unchanged. "script-src-elem" does not match, because a space or
// the end must follow "script-src".
std::string policy_with_script_hashes(std::string_view policy, std::string_view script_hashes) {
  if (script_hashes.empty()) return std::string(policy);
  std::string out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find("; ", start);
    std::string_view directive = policy.substr(start, end == std::string_view::npos ? end : end - start);
    if (!out.empty()) out += "; ";
    out += directive;
    if (directive == "script-src" || directive.starts_with("script-src ")) {
      out += " ";
      out += script_hashes;
    }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

void register_page_scheme(WebKitWebContext* context, std::string policy) {
  // The state lives as long as WebKit keeps the scheme handler; the destroy notify deletes it.
  auto* state = new SchemeState{std::move(policy)};
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_request, state,
                                         [](gpointer data) { delete static_cast<SchemeState*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
}

}  // namespace kv::shell
