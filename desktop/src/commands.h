#pragma once

// The page's command interface, as the window shell calls it.
//
//   invoke_handler(app, name, args, done)
//
// `name` is the command's name, matched exactly; `args` is the JSON object of
// named arguments the page passed (keys a command does not use are ignored).
// `done` is called exactly once with the answer: the result as a JSON value,
// or the error as one JSON string (the raw code, e.g. "other_device", or a
// facility's own text). Objects in a result keep their defined key order.
//
// Where `done` runs: the quick commands (session, tunnel_state, device_key,
// app_version, autostart_get, autostart_set, set_lang, open_url) answer
// inline, before invoke_handler returns, on the calling thread, which is the
// main thread. The commands that wait (api, sign_out, connect, disconnect,
// tunnel_stats, public_ip) run as tasks on the run time's worker threads and
// call `done` there, later; the shell hops to the main thread itself. A task
// always runs to its end and answers, even when the page no longer waits.
//
// Fixed error texts, which the shell uses for the same faults:
//   kUnknownCommand  a name that is not one of the fourteen commands
//   kBadArguments    `args` nests deeper than kMaxJsonDepth (json_depth.h;
//                    checked before the name, as the shell checks it too,
//                    which knows no command), `args` is not an object
//                    although the command takes arguments, or an argument is
//                    missing or of the wrong JSON type; the command's body
//                    does not run
//   kCommandFailed   the shell's answer when a command's handler ends by an
//                    exception (its cause goes to standard error)

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

class App;

inline constexpr std::string_view kUnknownCommand = "unknown command";
inline constexpr std::string_view kBadArguments = "invalid arguments";
inline constexpr std::string_view kCommandFailed = "command failed";

struct CommandAnswer {
  CommandAnswer() = default;
  // `value` (the result, or the error as a JSON string) as compact JSON text;
  // invalid UTF-8 in texts becomes U+FFFD.
  CommandAnswer(bool ok, const nlohmann::ordered_json& value);
  // A result already written as compact JSON text: a service answer of up to
  // megabytes is written once, straight from its data.
  [[nodiscard]] static CommandAnswer written_result(std::string json_text);

  bool ok = true;

  // Compact JSON text of the result, or of the error.
  [[nodiscard]] const std::string& text() const { return json_; }

 private:
  std::string json_ = "null";
};

using CommandDone = std::function<void(CommandAnswer)>;

void invoke_handler(App& app, std::string_view name, const nlohmann::json& args, CommandDone done);

// The names of the fourteen commands, in the order of the command table.
[[nodiscard]] std::vector<std::string_view> command_names();

// True when `url` lies under the service's web site: it begins with the
// service origin followed by "/", byte for byte, and holds no white space,
// control character or byte that is no UTF-8.
[[nodiscard]] bool url_allowed(std::string_view url);

}  // namespace kv
