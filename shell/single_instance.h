#pragma once

// The single-instance guard: a GtkApplication on the session bus under the
// program's identifier. A second start hands its command line and working
// directory to the running instance and ends with the status that one
// answers (0). Without a session bus the program runs on its own.

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "shell.h"

namespace kv::shell {

class SingleInstance {
 public:
  SingleInstance(const std::string& app_id, SecondInstanceHandler on_second_instance);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Registers the application; true when another instance already runs.
  [[nodiscard]] Result<bool> register_instance();
  // Second instance: sends our command line over and returns its status.
  int hand_over(int argc, char** argv);

  // Runs the loop; `on_started` runs once, inside the loop, for this
  // process's own command line.
  int run(int argc, char** argv, std::function<void()> on_started);
  void quit();

  GtkApplication* application() const { return application_; }
  // Null when the session bus could not be reached.
  GDBusConnection* bus() const;

 private:
  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer self);

  GtkApplication* application_;
  SecondInstanceHandler on_second_instance_;
  std::function<void()> on_started_;
  bool held_ = false;
};

}  // namespace kv::shell
