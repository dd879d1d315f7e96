#pragma once

// The service's REST API: one JSON request (api_request), the release of this
// device's connection slot (release_connection), and the page's only road to
// the service, the command `api`, which checks what the page may ask for,
// adds the saved session's token, keeps the token from the page, takes the
// token of a sign-in answer into the saved session, and signs out locally
// when the service refuses the token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_text.h"
#include "error_code.h"
#include "runtime.h"

namespace kv {

class App;

// The service origin, fixed at build time: "https://" and a host name.
[[nodiscard]] std::string_view api_base_url();

inline constexpr std::uint64_t kApiTimeoutSecs = 25;

struct ApiReply {
  std::uint16_t status = 0;
  nlohmann::json data;  // null when the body is empty or not one JSON value

  bool operator==(const ApiReply&) const = default;
};

// {"status":…,"data":…}, compact, the keys in this order.
[[nodiscard]] std::string api_reply_json(const ApiReply& reply);

// One request to the service origin followed by `path` (unchanged, query
// included), with "Accept: application/json", "X-Requested-With: kv" unless
// GET, the bearer token when given, and the body as JSON when given (whatever
// the method). Absent when no whole answer arrived in 25 seconds or the
// method is not an HTTP method; every answer that arrives is a reply. The
// exchange runs on the blocking pool.
[[nodiscard]] Task<std::optional<ApiReply>> api_request(Runtime& runtime, std::string method, std::string path,
                                                        std::optional<nlohmann::json> body,
                                                        std::optional<std::string> token);

// Posts the release of "device:" + device_id with the token, waits only for
// the answer's status line and headers (at most total_secs) and drops the
// outcome.
Task<void> release_connection(Runtime& runtime, std::string token, std::string device_id, std::uint64_t total_secs);

// The command `api`. A refused method or path is the reply 400
// {"error":"bad_request"} and sends nothing; "/api/auth/logout" runs the full
// sign-out and replies 204; the sign-in paths go without the token, with
// "client":"app" in an object body, and reply {"email":…} only (502
// {"error":"server"} without a token). Fails with kNetwork when no answer
// arrived.
[[nodiscard]] Task<CodeResult<ApiReply>> api_command(App& app, std::string method, std::string path,
                                                     std::optional<nlohmann::json> body);

}  // namespace kv
