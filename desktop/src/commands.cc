/*
 * Serves the page's commands from one fixed table of fourteen entries, each giving a name, up to
 * three argument rules and a handler. invoke_handler first rejects arguments that nest too deep,
 * then finds the entry by exact name, checks the arguments against its rules and only then calls
 * the handler. Quick handlers call `done` before they return. Waiting handlers pass a coroutine
 * factory to answer_from_task, which spawns it on the run time and calls `done` with the
 * CommandAnswer it produces. Every answer is compact JSON text, built either from an ordered JSON
 * value or from text already written.
 */
#include "commands.h"

#include <array>
#include <optional>
#include <utility>

#include "api.h"
#include "app.h"
#include "app_config.h"
#include "connect.h"
#include "error_code.h"
#include "helper.h"
#include "json_depth.h"
#include "lifecycle.h"
#include "public_ip.h"
#include "session.h"
#include "sign_out.h"
#include "unicode_text.h"

namespace kv {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// A success whose result is `value`, written out at once as compact JSON.
CommandAnswer answer(const Ordered& value) { return CommandAnswer{true, value}; }
// A code of the fixed set, or a text that is no code: a facility's own error
// text or one of the fixed texts of this interface.
CommandAnswer refuse(ErrorCode code) { return CommandAnswer{false, Ordered(std::string(code_text(code)))}; }
// An error whose JSON string is the given text unchanged, such as a shell facility's own message
// or kBadArguments.
CommandAnswer refuse_with_text(std::string_view text) { return CommandAnswer{false, Ordered(std::string(text))}; }

// {"state": ..., "error": ...} in that key order, with a null error when the status has none.
Ordered status_value(const TunnelStatus& status) {
  Ordered value = Ordered::object();
  value["state"] = std::string(state_text(status.state));
  value["error"] = status.error ? Ordered(*status.error) : Ordered(nullptr);
  return value;
}

// What a command's argument must be.
enum class Kind { kText, kBool, kAnyOrAbsent };

// One argument rule; a slot whose key is empty takes part in no check.
struct Arg {
  std::string_view key;
  Kind kind;
};

// The handlers get their arguments checked. Inline handlers answer before
// they return; task handlers spawn and answer from the task.
using Handler = void (*)(App& app, const Json& args, CommandDone& done);

// One row of kCommands: the exact name the page sends, its argument rules and its handler.
struct Command {
  std::string_view name;
  std::array<Arg, 3> args;  // unused slots have an empty key
  Handler handler;
};

// Throws if the key is missing or not a string, so it is called only after arguments_fit has
// checked the key as kText.
std::string text_arg(const Json& args, std::string_view key) { return args.at(std::string(key)).get<std::string>(); }

// make(app) runs first, so the task it returns exists before the await, and `done` is called only
// once that task has finished.
template <typename F>
Task<void> answer_task(App& app, CommandDone done, F make) {
  auto pending = make(app);
  CommandAnswer result = co_await std::move(pending);
  done(std::move(result));
}

// Starts a task whose outcome is the answer; `make` gets the App and returns
// Task<CommandAnswer>.
template <typename F>
void answer_from_task(App& app, CommandDone& done, F make) {
  (void)app.runtime().spawn([&app, done = std::move(done), make = std::move(make)]() mutable {
    // The spawned closure owns `done` and `make`, both moved out of the caller. After
    // answer_from_task returns, the handler's own `done` is moved-from and must not be called
    // again.
    return answer_task(app, std::move(done), std::move(make));
  });
}

void cmd_api(App& app, const Json& args, CommandDone& done) {
  std::string method = text_arg(args, "method");
  std::string path = text_arg(args, "path");
  std::optional<Json> body;
  // A missing "body" and a JSON null body both mean the request is sent without a body.
  if (auto it = args.find("body"); it != args.end() && !it->is_null()) body = *it;
  answer_from_task(app, done,
                   [method = std::move(method), path = std::move(path),
                    body = std::move(body)](App& app) mutable -> Task<CommandAnswer> {
                     auto pending = api_command(app, std::move(method), std::move(path), std::move(body));
                     CodeResult<ApiReply> reply = co_await std::move(pending);
                     // A failed call answers with its error code, such as the text of a network
                     // fault.
                     if (!reply) co_return refuse(reply.fault());
                     // The reply is written straight to JSON text and is never held as an Ordered
                     // value.
                     co_return CommandAnswer::written_result(api_reply_json(*reply));
                   });
}

// Reads only whether a token exists and the stored email. The token itself never reaches the page.
void cmd_session(App& app, const Json&, CommandDone& done) {
  Ordered value = app.with_session([](Session& session) {
    Ordered info = Ordered::object();
    info["signedIn"] = session.token.has_value();
    info["email"] = session.email ? Ordered(*session.email) : Ordered(nullptr);
    return info;
  });
  done(answer(value));
}

// Answers null once the sign-out has finished, whatever happened along the way.
void cmd_sign_out(App& app, const Json&, CommandDone& done) {
  answer_from_task(app, done, [](App& app) -> Task<CommandAnswer> {
    auto pending = sign_out_full(app);
    co_await std::move(pending);
    co_return answer(nullptr);
  });
}

void cmd_connect(App& app, const Json&, CommandDone& done) {
  answer_from_task(app, done, [](App& app) -> Task<CommandAnswer> {
    auto pending = run_connect(app);
    CodeStatus outcome = co_await std::move(pending);
    if (!outcome) co_return refuse(outcome.fault());
    co_return answer(nullptr);
  });
}

// The outcome of the disconnect is discarded, so the page always gets null.
void cmd_disconnect(App& app, const Json&, CommandDone& done) {
  answer_from_task(app, done, [](App& app) -> Task<CommandAnswer> {
    auto pending = disconnect_and_release(app);
    (void)co_await std::move(pending);
    co_return answer(nullptr);
  });
}

void cmd_tunnel_state(App& app, const Json&, CommandDone& done) { done(answer(status_value(app.tunnel_status()))); }

// Without a connection time the /sys read is skipped and the default-constructed counters are
// reported. A read that yields nothing also leaves the defaults.
void cmd_tunnel_stats(App& app, const Json&, CommandDone& done) {
  answer_from_task(app, done, [](App& app) -> Task<CommandAnswer> {
    std::optional<std::uint64_t> since = app.connected_at_ms();
    Counters counters;
    // Only a connected tunnel has counters worth a read of /sys.
    if (since) {
      auto reading = app.runtime().run_blocking([] { return read_counters_task(); });
      std::optional<Counters> read = co_await std::move(reading);
      if (read) counters = *read;
    }
    Ordered value = Ordered::object();
    value["connected_at_ms"] = since ? Ordered(*since) : Ordered(nullptr);
    value["rx_bytes"] = counters.rx_bytes;
    value["tx_bytes"] = counters.tx_bytes;
    co_return answer(value);
  });
}

void cmd_public_ip(App& app, const Json&, CommandDone& done) {
  answer_from_task(app, done, [](App& app) -> Task<CommandAnswer> {
    auto pending = public_ip(app.runtime());
    std::optional<std::string> address = co_await std::move(pending);
    // Any failure to learn the address is reported to the page as the network code.
    if (!address) co_return refuse(ErrorCode::kNetwork);
    co_return answer(Ordered(*address));
  });
}

// "device:" followed by the stored device id, or null when no device is registered.
void cmd_device_key(App& app, const Json&, CommandDone& done) {
  Ordered value = app.with_session(
      [](Session& session) { return session.device ? Ordered("device:" + session.device->id) : Ordered(nullptr); });
  done(answer(value));
}

void cmd_autostart_get(App& app, const Json&, CommandDone& done) {
  Result<bool> enabled = app.shell().autostart_enabled();
  done(enabled ? answer(*enabled) : refuse_with_text(enabled.error()));
}

// Answers with the state read back after the change, not with the value that was asked for; if the
// read-back fails, its error text is the answer.
void cmd_autostart_set(App& app, const Json& args, CommandDone& done) {
  const bool on = args.at("on").get<bool>();
  if (Status set = app.shell().set_autostart(on); !set) {
    done(refuse_with_text(set.error()));
    return;
  }
  Result<bool> enabled = app.shell().autostart_enabled();
  done(enabled ? answer(*enabled) : refuse_with_text(enabled.error()));
}

void cmd_app_version(App&, const Json&, CommandDone& done) { done(answer(std::string(config::kVersion))); }

// Any value of "lang" other than "ar" turns Arabic off. exchange returns the old flag, so the tray
// is relabelled only when the language actually changes: sending "ar" twice relabels once.
void cmd_set_lang(App& app, const Json& args, CommandDone& done) {
  const bool arabic = text_arg(args, "lang") == "ar";
  if (tray_arabic.exchange(arabic) != arabic) app.relabel_tray(app.tunnel_status().state);
  done(answer(nullptr));
}

// url_allowed is checked before the shell opener ever sees the text; a refused URL answers with
// the bad-URL code.
void cmd_open_url(App& app, const Json& args, CommandDone& done) {
  const std::string url = text_arg(args, "url");
  if (!url_allowed(url)) {
    done(refuse(ErrorCode::kBadUrl));
    return;
  }
  Status opened = app.shell().open_url(url);
  done(opened ? answer(nullptr) : refuse_with_text(opened.error()));
}

// Its key is empty, which marks an unused argument slot.
constexpr Arg kNone{};

// The page's whole interface: name, arguments, handler.
const std::array<Command, 14> kCommands{{
    {"api", {{{"method", Kind::kText}, {"path", Kind::kText}, {"body", Kind::kAnyOrAbsent}}}, cmd_api},
    {"session", {{kNone, kNone, kNone}}, cmd_session},
    {"sign_out", {{kNone, kNone, kNone}}, cmd_sign_out},
    {"connect", {{kNone, kNone, kNone}}, cmd_connect},
    {"disconnect", {{kNone, kNone, kNone}}, cmd_disconnect},
    {"tunnel_state", {{kNone, kNone, kNone}}, cmd_tunnel_state},
    {"tunnel_stats", {{kNone, kNone, kNone}}, cmd_tunnel_stats},
    {"public_ip", {{kNone, kNone, kNone}}, cmd_public_ip},
    {"device_key", {{kNone, kNone, kNone}}, cmd_device_key},
    {"autostart_get", {{kNone, kNone, kNone}}, cmd_autostart_get},
    {"autostart_set", {{{"on", Kind::kBool}, kNone, kNone}}, cmd_autostart_set},
    {"app_version", {{kNone, kNone, kNone}}, cmd_app_version},
    {"set_lang", {{{"lang", Kind::kText}, kNone, kNone}}, cmd_set_lang},
    {"open_url", {{{"url", Kind::kText}, kNone, kNone}}, cmd_open_url},
}};

// A command whose slots are all empty accepts any `args`, even one that is not an object.
// Otherwise every kText or kBool key must be present with that JSON type, kAnyOrAbsent accepts
// anything, and extra keys are ignored. For example, autostart_set with {"on":"yes"} fails the
// kBool rule.
bool arguments_fit(const Command& command, const Json& args) {
  bool takes_any = false;
  for (const Arg& arg : command.args) takes_any = takes_any || !arg.key.empty();
  if (!takes_any) return true;
  if (!args.is_object()) return false;
  for (const Arg& arg : command.args) {
    if (arg.key.empty()) continue;
    auto it = args.find(std::string(arg.key));
    switch (arg.kind) {
      case Kind::kText:
        if (it == args.end() || !it->is_string()) return false;
        break;
      case Kind::kBool:
        if (it == args.end() || !it->is_boolean()) return false;
        break;
      case Kind::kAnyOrAbsent: break;
    }
  }
  return true;
}

}  // namespace

// error_handler_t::replace makes dump write invalid UTF-8 as U+FFFD instead of throwing.
CommandAnswer::CommandAnswer(bool ok, const Ordered& value)
    : ok(ok), json_(value.dump(-1, ' ', false, Ordered::error_handler_t::replace)) {}

// `ok` keeps its default of true, so this is only for results, never for errors.
CommandAnswer CommandAnswer::written_result(std::string json_text) {
  CommandAnswer answer;
  answer.json_ = std::move(json_text);
  return answer;
}

std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  for (const Command& command : kCommands) names.push_back(command.name);
  return names;
}

bool url_allowed(std::string_view url) {
  const std::string site = std::string(api_base_url()) + "/";
  if (url.size() < site.size() || url.substr(0, site.size()) != site) return false;
  // The opener hands the text on as one argument; a line break, a blank or a
  // NUL could make a browser or a launcher read it as more than one address.
  for (std::size_t i = 0; i < url.size();) {
    // next_code_point advances i past the code point it reads, and this advance is the only thing
    // that moves the loop forward.
    const char32_t cp = next_code_point(url, i);
    if (cp == kNotUtf8 || is_white_space(cp) || is_control(cp)) return false;
  }
  return true;
}

// Checks run in this order: nesting depth, then the exact name, then the arguments. The handler
// runs only after all three pass, and each rejection calls `done` once and returns.
void invoke_handler(App& app, std::string_view name, const Json& args, CommandDone done) {
  // Before anything copies or writes them: either would recurse as deep as
  // the arguments nest.
  if (json_too_deep(args)) {
    done(refuse_with_text(kBadArguments));
    return;
  }
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    if (!arguments_fit(command, args)) {
      done(refuse_with_text(kBadArguments));
      return;
    }
    command.handler(app, args, done);
    return;
  }
  done(refuse_with_text(kUnknownCommand));
}

}  // namespace kv
