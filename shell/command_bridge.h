#pragma once

// The page's way to the core: a script global injected at document start in
// the main frame, commands over a script message handler with reply, and
// events pushed into the page. Every answer and event goes through the main
// queue, so the page sees them in the order the core produced them.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "main_queue.h"
#include "shell.h"

namespace kv::shell {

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

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  MainQueue& queue_;
  CommandHandler& handler_;
  WebKitWebView* view_ = nullptr;
  std::string emit_name_;
  std::string script_;
};

}  // namespace kv::shell
