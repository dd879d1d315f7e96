#include "single_instance.h"

#include <vector>

#include "automation.h"

namespace kv::shell {

SingleInstance::SingleInstance(const std::string& app_id, SecondInstanceHandler on_second_instance)
    : application_(gtk_application_new(
          app_id.c_str(), launched_by_automation()
                              // Under a driver several copies may run side by side.
                              ? GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE)
                              : G_APPLICATION_HANDLES_COMMAND_LINE)),
      on_second_instance_(std::move(on_second_instance)) {
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);
}

SingleInstance::~SingleInstance() {
  if (held_) g_application_release(G_APPLICATION(application_));
  g_object_unref(application_);
}

Result<bool> SingleInstance::register_instance() {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "cannot register the application";
    if (error != nullptr) g_error_free(error);
    return failure(message);
  }
  // An unreachable bus makes GApplication a primary instance of its own
  // without a word; that is what we want, the program simply is not unique.
  return g_application_get_is_remote(G_APPLICATION(application_)) ? true : false;
}

int SingleInstance::hand_over(int argc, char** argv) {
  return g_application_run(G_APPLICATION(application_), argc, argv);
}

int SingleInstance::run(int argc, char** argv, std::function<void()> on_started) {
  on_started_ = std::move(on_started);
  // The program lives on in the tray with its window hidden.
  g_application_hold(G_APPLICATION(application_));
  held_ = true;
  return g_application_run(G_APPLICATION(application_), argc, argv);
}

void SingleInstance::quit() { g_application_quit(G_APPLICATION(application_)); }

GDBusConnection* SingleInstance::bus() const { return g_application_get_dbus_connection(G_APPLICATION(application_)); }

int SingleInstance::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (!g_application_command_line_get_is_remote(command_line)) {
    if (self->on_started_) {
      auto started = std::move(self->on_started_);
      self->on_started_ = nullptr;
      started();
    }
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments;
  // The program's own name is not one of its arguments.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  std::string working_directory = cwd != nullptr ? cwd : "";
  if (self->on_second_instance_) self->on_second_instance_(arguments, working_directory);
  return 0;
}

}  // namespace kv::shell
