#include "command_bridge.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "json_depth.h"
#include "page_scheme.h"
#include "runtime.h"

namespace kv::shell {

namespace {

constexpr const char* kHandlerName = "kv";

// The page's script global. The reply arrives as an envelope {ok, value}:
// WebKit's own error reply would reach the page as an Error object, and the
// page needs the core's raw error value. The envelope comes as its JSON text
// and is parsed here, on the page's side, so that a large answer is never
// parsed on the main thread. Arguments nested deeper than the core takes are
// refused before they are posted: WebKit's own copy of a message nested some
// tens of thousands deep ends the web process or is never delivered, and the
// call would not be answered. @EMIT@, @UNKNOWN@, @BADARGS@ and @DEPTH@ are
// filled in by the shell.
constexpr std::string_view kScriptTemplate = R"JS((function () {
  'use strict';
  if (window !== window.top || window.__KV__) return;
  const channel = window.webkit.messageHandlers.kv;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  // As the core counts it: an array or object is one deeper than its
  // deepest element. Walked without recursion, and only as far as the bound.
  function tooDeep(value) {
    const open = [[value, 1]];
    while (open.length > 0) {
      const [next, depth] = open.pop();
      if (next === null || typeof next !== 'object') continue;
      if (depth > @DEPTH@) return true;
      for (const key of Object.keys(next)) open.push([next[key], depth + 1]);
    }
    return false;
  }
  function invoke(cmd, args) {
    let sent;
    try {
      if (tooDeep(args)) return Promise.reject(@BADARGS@);
      sent = post({ cmd: cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(@BADARGS@);
    }
    return sent.then(function (text) {
      const reply = typeof text === 'string' ? JSON.parse(text) : null;
      if (reply !== null && typeof reply === 'object' && reply.ok === true) return reply.value;
      return Promise.reject(reply !== null && typeof reply === 'object' ? reply.value : @UNKNOWN@);
    });
  }
  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('kavelstrom: listen needs a function');
    const name = String(event);
    let set = listeners.get(name);
    if (!set) {
      set = new Set();
      listeners.set(name, set);
    }
    const entry = function (payload) { handler(payload); };
    set.add(entry);
    return function unlisten() { set.delete(entry); };
  }
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }
  const hidden = { value: undefined, enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, '__KV__', Object.assign({}, hidden, { value: Object.freeze({ invoke, listen }) }));
  Object.defineProperty(window, '@EMIT@', Object.assign({}, hidden, { value: emit }));
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string envelope(bool ok, const std::string& value_json) {
  return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)") + value_json + "}";
}

// Owns a reply until it is sent; made, used and destroyed on the main
// thread only (PendingReplies).
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  void send(const std::string& json) {
    JSCValue* value = jsc_value_new_string(context, json.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

void call_handler(const CommandHandler& handler, std::string_view name, const nlohmann::json& args,
                  const CommandDone& done) {
  if (!handler) {
    done(CommandAnswer{false, std::string(kUnknownCommand)});
    return;
  }
  try {
    handler(name, args, done);
  } catch (...) {
    // The arguments passed the checks; the command itself failed.
    report_exception("a command failed");
    done(CommandAnswer{false, std::string(kCommandFailed)});
  }
}

PendingReplies::Answer PendingReplies::add(Send send) {
  const std::uint64_t id = ++next_;
  waiting_.emplace(id, std::move(send));
  return [this, id](std::string envelope) {
    queue_.post([this, id, envelope = std::move(envelope)] {
      auto waiting = waiting_.extract(id);
      if (!waiting.empty()) waiting.mapped()(envelope);
    });
  };
}

CommandBridge::CommandBridge(MainQueue& queue, CommandHandler& handler)
    : queue_(queue), handler_(handler), replies_(queue) {
  gchar* token = g_uuid_string_random();
  emit_name_ = std::string("__kv_emit_") + token;
  g_free(token);
  replace_all(emit_name_, "-", "");
  script_ = std::string(kScriptTemplate);
  replace_all(script_, "@EMIT@", emit_name_);
  replace_all(script_, "@UNKNOWN@", json_text(kUnknownCommand));
  replace_all(script_, "@BADARGS@", json_text(kBadArguments));
  replace_all(script_, "@DEPTH@", std::to_string(kMaxJsonDepth));
}

CommandBridge::~CommandBridge() = default;

std::string CommandBridge::script_hash_source() const {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script_.data()), static_cast<gssize>(script_.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string source = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return source;
}

void CommandBridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* user_script = webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(manager, "script-message-with-reply-received::kv", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<CommandBridge*>(self)->handle(value, reply);
  return TRUE;
}

void CommandBridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the page served over our scheme may command the core; navigation
  // away is refused, but a message in flight from a page being torn down is
  // not ours to answer.
  const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri == nullptr || !std::string_view(uri).starts_with(std::string(kPageOrigin) + "/")) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return;
  }

  // The reply stays with the main thread; `answer` may be called and
  // dropped on a worker.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  PendingReplies::Answer send = replies_.add([pending](const std::string& text) { pending->send(text); });
  auto answer = [send](bool ok, const std::string& value_json) { send(envelope(ok, value_json)); };

  gchar* raw = jsc_value_to_json(value, 0);
  nlohmann::json message = raw != nullptr ? nlohmann::json::parse(raw, nullptr, false) : nlohmann::json();
  g_free(raw);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    answer(false, json_text(kUnknownCommand));
    return;
  }
  const std::string name = message["cmd"].get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (auto given = message.find("args"); given != message.end()) {
    // Measured before it is copied or written, either of which would recurse
    // as deep as the page nested it; moved out, not copied.
    if (json_too_deep(*given)) {
      answer(false, json_text(kBadArguments));
      return;
    }
    args = std::move(*given);
  }

  auto answered = std::make_shared<std::atomic<bool>>(false);
  CommandDone done = [answer, answered](const CommandAnswer& result) {
    if (answered->exchange(true)) return;
    answer(result.ok, result.text());
  };
  call_handler(handler_, name, args, done);
}

void CommandBridge::emit(std::string_view name, const std::string& payload_json) {
  // Re-serialised so that nothing but one JSON value ever reaches the script.
  // Ordered, so the page sees a record's keys in the order the core wrote them.
  nlohmann::ordered_json payload = nlohmann::ordered_json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) payload = nullptr;
  std::string script = "(window['" + emit_name_ + "'] || function () {})(" + json_text(name) + "," +
                       payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + ");";
  queue_.post([this, script = std::move(script)] {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace kv::shell
