/*
 * Sends requests to the service and turns each answer into a status and a JSON reply.
 * service_request gives every request the base URL, the Accept header, the X-Requested-With header
 * for methods other than GET, and the bearer token when one is passed. api_request and
 * release_connection hand the exchange to the runtime's blocking pool and await it. api_command
 * sits in front of api_request: it checks the page's method and path, and takes the token from the
 * saved session on routes that are not sign-in routes. After the answer it updates the saved
 * session through App::with_session.
 */
#include "api.h"

#include <array>
#include <cstddef>
#include <utility>

#include "app.h"
#include "app_config.h"
#include "http_client.h"
#include "session.h"
#include "sign_out.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::string_view kSignOutPath = "/api/auth/logout";
// Absent unless data is an object whose member is a JSON string; a number or null under the key
// counts as missing, so a sign-in answer with "token": 5 gets the 502 reply.
std::optional<std::string> text_member(const json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ApiReply error_reply(std::uint16_t status, ErrorCode code) {
  return ApiReply{status, json::object({{"error", std::string(code_text(code))}})};
}

ApiReply bad_request() { return error_reply(400, ErrorCode::kBadRequest); }

// The URL is plain concatenation and the path is not checked again here, so callers pass a path
// that is already accepted.
HttpRequest service_request(std::string method, std::string_view path, const std::optional<std::string>& token) {
  HttpRequest request;
  request.url = std::string(api_base_url()) + std::string(path);
  request.headers.push_back({"Accept", "application/json"});
  if (method != "GET") request.headers.push_back({"X-Requested-With", "kv"});
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  // Moved only after the GET comparison above, which still reads it.
  request.method = std::move(method);
  return request;
}

}  // namespace

std::string_view api_base_url() { return config::service_origin(); }

// The replace handler turns invalid UTF-8 inside strings into U+FFFD instead of throwing; a status
// of 204 with null data gives {"status":204,"data":null}.
std::string api_reply_json(const ApiReply& reply) {
  return "{\"status\":" + std::to_string(reply.status) +
         ",\"data\":" + reply.data.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

Task<std::optional<ApiReply>> api_request(Runtime& runtime, std::string method, std::string path,
                                          std::optional<json> body, std::optional<std::string> token) {
  if (!is_http_token(method)) co_return std::nullopt;
  HttpRequest request = service_request(std::move(method), path, token);
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The lambda owns the request because it runs on the pool after this coroutine suspends.
  auto exchange = [request = std::move(request)]() { return http_client(kApiTimeoutSecs).send(request); };
  auto pending = runtime.run_blocking(std::move(exchange));
  auto answer = co_await std::move(pending);
  // An empty result at either level ends in absent, which api_command turns into kNetwork.
  if (!answer || !*answer) co_return std::nullopt;
  // The body goes through reply_data, so an empty or non-JSON body still makes a reply, with null
  // data.
  co_return ApiReply{(*answer)->status, reply_data((*answer)->body)};
}

Task<void> release_connection(Runtime& runtime, std::string token, std::string device_id, std::uint64_t total_secs) {
  HttpRequest request = service_request("POST", "/api/connections/release", token);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::object({{"key", "device:" + device_id}}).dump(-1, ' ', false, json::error_handler_t::replace);
  // With the body unread, total_secs bounds the wait instead of kApiTimeoutSecs.
  request.read_body = false;
  auto exchange = [request = std::move(request), total_secs]() { return http_client(total_secs).send(request); };
  auto pending = runtime.run_blocking(std::move(exchange));
  (void)co_await std::move(pending);
}

Task<CodeResult<ApiReply>> api_command(App& app, std::string method_text, std::string path, std::optional<json> body) {
  const std::optional<std::string> method = api_method(method_text);
  if (!method || !api_path_allowed(path)) co_return bad_request();

  // An exact match on the whole path, query included.
  if (path == kSignOutPath) {
    auto pending = sign_out_full(app);
    co_await std::move(pending);
    co_return ApiReply{204, nullptr};
  }

  // A JSON null body counts as no body, so no Content-Type header or body is sent.
  if (body && body->is_null()) body.reset();
  const std::string route(path_route(path));
  bool sign_in = false;
  // Compared on the route, so "/api/auth/password?x=1" is a sign-in as well.
  for (std::string_view p : kSignInPaths) sign_in = sign_in || route == p;

  std::optional<std::string> token;
  if (sign_in) {
    // Only an object body gets the member; an array or a string is sent as it is.
    if (body && body->is_object()) (*body)["client"] = "app";
  } else {
    token = session_token(app);
  }

  auto pending = api_request(app.runtime(), *method, path, std::move(body), token);
  std::optional<ApiReply> answer = co_await std::move(pending);
  if (!answer) co_return ErrorCode::kNetwork;

  // A sign-in answer that is not 2xx, such as a refused password, goes to the page unchanged; no
  // token was sent with it, so it triggers no sign-out.
  if (sign_in && answer->status >= 200 && answer->status <= 299) {
    std::optional<std::string> new_token = text_member(answer->data, "token");
    std::optional<std::string> new_email = text_member(answer->data, "email");
    if (!new_token) co_return error_reply(502, ErrorCode::kServer);
    app.with_session([&](Session& s) {
      // When the email changes, or is now absent, the saved device is dropped.
      if (s.email != new_email) s.device.reset();
      s.token = std::move(new_token);
      s.email = new_email;
      save_session(s);
    });
    // The reply carries only the email, so the new token never reaches the page.
    co_return ApiReply{answer->status, json::object({{"email", new_email ? json(*new_email) : json(nullptr)}})};
  }

  if (answer->status == 401 && token) {
    // Only when the token refused is still the saved one: a late answer to a
    // request of an earlier sign-in must not end a newer one.
    auto signing_out = sign_out_local(app, token);
    co_await std::move(signing_out);
  }

  // The email is refreshed only from 200 answers of these two routes.
  if (answer->status == 200 &&
      ((*method == "GET" && route == "/api/me") || (*method == "POST" && route == "/api/me/email/verify"))) {
    if (std::optional<std::string> email = text_member(answer->data, "email")) {
      app.with_session([&](Session& s) {
        // The session is left alone unless it still holds the token this request used; a sign-out
        // or a newer sign-in in the meantime skips the update, and so does an unchanged email.
        if (!token || s.token != token) return;
        if (s.email == email) return;
        s.email = std::move(email);
        save_session(s);
      });
    }
  }
  co_return std::move(*answer);
}

}  // namespace kv
