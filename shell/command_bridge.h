#pragma once

// The page's way to the core: a script global injected at document start in
// the main frame, commands over a script message handler with reply, and
// events pushed into the page. Every answer and event goes through the main
// queue, so the page sees them in the order the core produced them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "main_queue.h"
#include "shell.h"

namespace kv::shell {

// The replies that wait for the core's answer, kept on the main thread from
// the message until the answer has been sent. Whoever answers, on whatever
// thread, holds only the reply's number: WebKit's reply and its script
// context are used and released on the main thread only.
class PendingReplies {
 public:
  // Sends the envelope; owns the reply, which goes when it is destroyed.
  using Send = std::function<void(const std::string& envelope)>;
  // Callable from any thread, at most once.
  using Answer = std::function<void(std::string envelope)>;

  explicit PendingReplies(MainQueue& queue) : queue_(queue) {}

  // Main thread. Keeps `send` until the answer comes: the main thread then
  // sends it and releases the reply.
  Answer add(Send send);

  // Main thread, once the queue has ended: the answers still to come will
  // never reach the main thread, so their replies are released here.
  void release_all() { waiting_.clear(); }

 private:
  MainQueue& queue_;
  std::uint64_t next_ = 0;
  std::unordered_map<std::uint64_t, Send> waiting_;
};

// Calls `handler` for one command of the page; without a handler the answer
// is kUnknownCommand. An exception must not cross into WebKit: the page is
// answered kCommandFailed (unless `done` was called already) and the cause
// goes to standard error.
void call_handler(const CommandHandler& handler, std::string_view name, const nlohmann::json& args,
                  const CommandDone& done);

class CommandBridge {
 public:
  CommandBridge(MainQueue& queue, CommandHandler& handler);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // The injected script and its hash source ("'sha256-<base64>'"), for the
  // page's policy.
  const std::string& script() const { return script_; }
  std::string script_hash_source() const;

  // Adds the script and the message handler to the view's content manager.
  void attach(WebKitWebView* view);

  // From any thread.
  void emit(std::string_view name, const std::string& payload_json);

  // Main thread, once the queue has ended: releases the replies that wait.
  void release_replies() { replies_.release_all(); }

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  MainQueue& queue_;
  CommandHandler& handler_;
  PendingReplies replies_;
  WebKitWebView* view_ = nullptr;
  std::string emit_name_;
  std::string script_;
};

}  // namespace kv::shell
