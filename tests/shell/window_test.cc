// The real program under a private Xvfb and session bus (run_under_xvfb.sh),
// driven through its test hooks on the bus: the page's script global, the
// policy, the window, the tray, the single-instance recall and the exit road.
//
// Environment: KV_PROGRAM (the kavelstrom executable), KV_FAKE_BIN (a
// directory with the fake pkexec, copied into each test's home),
// KV_ARTIFACTS (where the screenshot goes), KV_TEST_NETNS=1 when the test
// runs in its own network and mount namespaces with /sys remounted, so that
// it may make the tunnel interface itself; UBSAN_OPTIONS and LSAN_OPTIONS
// (the leak check's suppressions, from run_under_xvfb.sh) go on to the
// program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_xembed_tray.h"
#include "identity.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;

const std::string kBusName(kv::config::kIdentifier);
constexpr const char* kPath = "/com/kavelstrom/desktop/Test";
constexpr const char* kInterface = "com.kavelstrom.desktop.Test";
// The sanitizer build of WebKit's client starts slowly.
constexpr auto kPatience = std::chrono::seconds(90);

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `ready` until it holds or the patience runs out (the program's
// readiness has no event that a test outside the process could wait for).
template <typename F>
bool eventually(F ready, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

// Whether the process has a handler of its own for SIGTERM (SigCgt in its
// status, a hexadecimal mask with bit N-1 for signal N).
bool catches_sigterm(pid_t pid) {
  std::istringstream status(read_text(fs::path("/proc") / std::to_string(pid) / "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
  }
  return false;
}

int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds patience = kPatience) {
  int status = 0;
  pid_t got = 0;
  bool ended = eventually([&] { return (got = waitpid(pid, &status, WNOHANG)) != 0; }, patience);
  if (!ended || got != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Program {
 public:
  explicit Program(const fs::path& home) : home_(home) {
    for (const char* dir : {"data/kavelstrom", "cache", "config", "run", "bin"}) fs::create_directories(home_ / dir);
    fs::permissions(home_ / "run", fs::perms::owner_all);
    // The fake logs beside the directory it is started from.
    const fs::path fake = fs::path(env_or("KV_FAKE_BIN", "")) / "pkexec";
    if (fs::exists(fake)) fs::copy_file(fake, home_ / "bin/pkexec", fs::copy_options::overwrite_existing);
  }

  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)wait_exit(pid_);
    }
  }

  fs::path pkexec_log() const { return home_ / "pkexec.log"; }

  // Starts from here on run without the variable `name`.
  void unset(const std::string& name) { unset_.push_back(name + "="); }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "HOME=" + home_.string(),
        "XDG_DATA_HOME=" + (home_ / "data").string(),
        "XDG_CACHE_HOME=" + (home_ / "cache").string(),
        "XDG_CONFIG_HOME=" + (home_ / "config").string(),
        "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
        "PATH=" + (home_ / "bin").string() + ":/usr/sbin:/usr/bin:/sbin:/bin",
        "DISPLAY=" + env_or("DISPLAY", ""),
        "DBUS_SESSION_BUS_ADDRESS=" + env_or("DBUS_SESSION_BUS_ADDRESS", ""),
        "LANG=C.UTF-8",
        "GDK_BACKEND=x11",
        "NO_AT_BRIDGE=1",
        // A sanitizer build checks for leaks as it ends, and a leak makes
        // its exit status fail the test; GLib's slices come from malloc, so
        // that a leaked GLib object counts too.
        "ASAN_OPTIONS=detect_leaks=1",
        "LSAN_OPTIONS=" + env_or("LSAN_OPTIONS", ""),
        "G_SLICE=always-malloc",
        "UBSAN_OPTIONS=" + env_or("UBSAN_OPTIONS", ""),
    };
    std::erase_if(env, [&](const std::string& e) {
      return std::any_of(unset_.begin(), unset_.end(), [&](const std::string& u) { return e.starts_with(u); });
    });
    return env;
  }

  // Starts the first instance and waits until its page has loaded.
  void start(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {env_or("KV_PROGRAM", "kavelstrom")};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, environment());
    ASSERT_GT(pid_, 0);
    bool ready = eventually([&] {
      auto state = call_text("State");
      if (!state) return false;
      json s = json::parse(*state);
      if (!s["tray"]["exists"].get<bool>()) return false;
      // The first empty document is "complete" too: wait for our page.
      auto page = run("return location.protocol + document.readyState");
      return page && *page == "kv:complete";
    });
    ASSERT_TRUE(ready) << "the program did not come up";
  }

  // A second start with `args`; its exit status.
  std::optional<int> start_again(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {env_or("KV_PROGRAM", "kavelstrom")};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t second = spawn(argv, environment());
    if (second <= 0) return std::nullopt;
    return wait_exit(second);
  }

  std::optional<int> terminate(int signal_number) {
    kill(pid_, signal_number);
    return wait_end();
  }

  std::optional<int> wait_end(std::chrono::milliseconds patience = kPatience) {
    auto status = wait_exit(pid_, patience);
    if (status) pid_ = -1;
    return status;
  }

  // One method of the test hooks; the text of its one string answer, or
  // absent on an error (which goes into last_error()).
  std::optional<std::string> call_text(const char* method, GVariant* parameters = nullptr) {
    GVariant* reply = call(method, parameters);
    if (reply == nullptr) return std::nullopt;
    std::string text;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
      const gchar* s = nullptr;
      g_variant_get(reply, "(&s)", &s);
      text = s;
    }
    g_variant_unref(reply);
    return text;
  }

  bool call_void(const char* method, GVariant* parameters = nullptr) {
    GVariant* reply = call(method, parameters);
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }

  // Runs `body` as an async function in the page; its JSON result.
  std::optional<json> run(const std::string& body) {
    auto text = call_text("Run", g_variant_new("(s)", body.c_str()));
    if (!text) return std::nullopt;
    return json::parse(*text);
  }

  json state() {
    auto text = call_text("State");
    return text ? json::parse(*text) : json();
  }

  const std::string& last_error() const { return last_error_; }

  // The program's web processes (the page's), by their parent.
  std::vector<pid_t> web_processes() const {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // "pid (comm) state ppid ...": the name in brackets may hold blanks.
      const std::string stat = read_text(entry.path() / "stat");
      const auto close = stat.rfind(')');
      const auto open = stat.find('(');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == pid_ && stat.substr(open + 1, close - open - 1) == "WebKitWebProces")
        found.push_back(std::stoi(name));
    }
    return found;
  }

 private:
  GVariant* call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      last_error_ = error->message;
      g_error_free(error);
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName.c_str(), kPath, kInterface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 20000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
      last_error_ = error->message;
      g_error_free(error);
    }
    return reply;
  }

  fs::path home_;
  std::vector<std::string> unset_;
  pid_t pid_ = -1;
  std::string last_error_;
};

// Owns `name` on the test's bus and serves one object under it, from a
// thread and main context of its own, until destroyed: the name goes with
// the connection. The vtable's calls run on that thread.
class FakeBusService {
 public:
  FakeBusService(const char* name, const char* path, const char* xml, const GDBusInterfaceVTable* vtable,
                 gpointer data) {
    thread_ = std::thread([=, this] { serve(name, path, xml, vtable, data); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [&] { return ready_; });
  }

  ~FakeBusService() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }

  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  bool owned() const { return owned_; }

  // Emits a signal from the served object; `parameters` is consumed.
  void emit(const char* path, const char* interface, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, parameters, nullptr);
  }

 private:
  void serve(const char* name, const char* path, const char* xml, const GDBusInterfaceVTable* vtable, gpointer data) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        env_or("DBUS_SESSION_BUS_ADDRESS", "").c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
      g_dbus_connection_register_object(bus, path, node->interfaces[0], vtable, data, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        owned_ = answer == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mutex_);
      bus_ = bus;
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

// Stands in for the desktop's settings portal on the test's bus: answers
// the colour scheme (1 prefer dark, 2 prefer light) and tells of changed
// settings.
class FakePortal {
 public:
  explicit FakePortal(guint32 scheme)
      : scheme_(scheme),
        service_("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                 "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
                 "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
                 "</method></interface></node>",
                 &kVtable, this) {}

  bool owned() const { return service_.owned(); }

  // The portal's SettingChanged signal; `value` is consumed.
  void changed(const char* name_space, const char* key, GVariant* value) {
    service_.emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged",
                  g_variant_new("(ssv)", name_space, key, value));
  }

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (g_strcmp0(name_space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no");
      return;
    }
    GVariant* scheme = g_variant_new_uint32(static_cast<FakePortal*>(self)->scheme_);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_variant(scheme)));
  }
  static constexpr GDBusInterfaceVTable kVtable = {on_method, nullptr, nullptr, {}};

  guint32 scheme_;
  FakeBusService service_;
};

// Stands in for the desktop's status-notifier watcher, with a host (a
// panel that shows the items) registered or not. It takes the indicator's
// registration and answers the watcher's properties, as a panel's watcher
// does.
class FakeTrayHost {
 public:
  explicit FakeTrayHost(bool host_registered = true)
      : host_registered_(host_registered),
        service_("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml, &kVtable, this) {}

  bool owned() const { return service_.owned(); }

  // The items registered so far, as the watcher names them.
  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  static constexpr const char* kXml = R"XML(<node>
  <interface name='org.kde.StatusNotifierWatcher'>
    <method name='RegisterStatusNotifierItem'><arg type='s' name='service' direction='in'/></method>
    <method name='RegisterStatusNotifierHost'><arg type='s' name='service' direction='in'/></method>
    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
    <property name='ProtocolVersion' type='i' access='read'/>
    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
    <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
    <signal name='StatusNotifierHostRegistered'/>
    <signal name='StatusNotifierHostUnregistered'/>
  </interface>
</node>)XML";

  static void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      // An item may name itself by its object path alone: its bus name is then the sender's.
      const std::string item = service[0] == '/' ? std::string(sender) + service : std::string(service);
      {
        std::lock_guard lock(self->mutex_);
        self->items_.push_back(item);
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", item.c_str()), nullptr);
      return;
    }
    {
      std::lock_guard lock(self->mutex_);
      self->host_registered_ = true;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierHostRegistered", nullptr, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    std::lock_guard lock(self->mutex_);
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
      return g_variant_new_boolean(self->host_registered_);
    }
    if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
      GVariantBuilder items;
      g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
      for (const std::string& item : self->items_) g_variant_builder_add(&items, "s", item.c_str());
      return g_variant_builder_end(&items);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  static constexpr GDBusInterfaceVTable kVtable = {on_method, on_get, nullptr, {}};

  mutable std::mutex mutex_;
  bool host_registered_;
  std::vector<std::string> items_;
  FakeBusService service_;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "needs run_under_xvfb.sh";
    }
    gchar* dir = g_dir_make_tmp("kv-window-XXXXXX", nullptr);
    home_ = dir;
    g_free(dir);
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }
  fs::path home_;
};

std::vector<std::string> labels(const json& state) {
  std::vector<std::string> out;
  for (const auto& item : state["tray"]["items"])
    out.push_back(item["id"].get<std::string>() + "=" + item["label"].get<std::string>());
  return out;
}

TEST_F(WindowTest, PageTalksToTheCoreThroughTheScriptGlobal) {
  Program program(home_);
  program.start();

  json s = program.state();
  EXPECT_TRUE(s["window"]["visible"].get<bool>());
  EXPECT_EQ(s["window"]["width"], 360);
  EXPECT_EQ(s["window"]["height"], 568);
  EXPECT_FALSE(s["window"]["resizable"].get<bool>());
  EXPECT_TRUE(s["window"]["decorated"].get<bool>());
  EXPECT_TRUE(s["window"]["deletable"].get<bool>());
  EXPECT_FALSE(s["window"]["maximized"].get<bool>());
  EXPECT_TRUE(s["window"]["accepts_focus"].get<bool>());
  EXPECT_TRUE(s["window"]["has_icon"].get<bool>());
  EXPECT_EQ(s["window"]["title"], std::string(kv::config::kProductName));
  EXPECT_EQ(s["window"]["uri"], "kv://localhost/index.html");

  auto answers = program.run(R"JS(
    const out = {};
    out.version = await window.__KV__.invoke('app_version', {});
    const reject = async (p) => { try { await p; return 'resolved'; } catch (e) { return [typeof e, e instanceof Error, e]; } };
    out.unknown = await reject(window.__KV__.invoke('no_such_command', {}));
    out.mistyped = await reject(window.__KV__.invoke('set_lang', { lang: 5 }));
    out.not_a_name = await reject(window.__KV__.invoke(42));
    out.frozen = Object.isFrozen(window.__KV__);
    return out;
  )JS");
  ASSERT_TRUE(answers) << program.last_error();
  EXPECT_EQ((*answers)["version"], std::string(kv::config::kVersion));
  EXPECT_EQ((*answers)["unknown"], json::parse(R"(["string", false, "unknown command"])"));
  EXPECT_EQ((*answers)["mistyped"], json::parse(R"(["string", false, "invalid arguments"])"));
  EXPECT_EQ((*answers)["not_a_name"], json::parse(R"(["string", false, "unknown command"])"));
  EXPECT_EQ((*answers)["frozen"], true);

  // Events emitted from a worker thread arrive in order; an unlistened
  // handler gets nothing more.
  ASSERT_TRUE(program.run(R"JS(
    window.__got = [];
    window.__off = window.__KV__.listen('probe', (p) => window.__got.push(p));
    return true;
  )JS"));
  for (int i = 0; i < 5; ++i) {
    std::string payload = R"({"n":)" + std::to_string(i) + "}";
    ASSERT_TRUE(program.call_void("Emit", g_variant_new("(ss)", "probe", payload.c_str()))) << program.last_error();
  }
  ASSERT_TRUE(eventually([&] {
    auto got = program.run("return window.__got.length");
    return got && *got == 5;
  }));
  EXPECT_EQ(*program.run("return window.__got.map((p) => p.n)"), json::parse("[0,1,2,3,4]"));
  ASSERT_TRUE(program.run("window.__off(); return true"));
  ASSERT_TRUE(program.call_void("Emit", g_variant_new("(ss)", "probe", "{\"n\":5}")));
  ASSERT_TRUE(program.call_void("Emit", g_variant_new("(ss)", "other", "null")));
  // An event after the unlisten is a marker that the earlier ones are in.
  ASSERT_TRUE(program.run("window.__KV__.listen('mark', () => { window.__marked = true; }); return true"));
  ASSERT_TRUE(program.call_void("Emit", g_variant_new("(ss)", "mark", "null")));
  ASSERT_TRUE(eventually([&] {
    auto marked = program.run("return window.__marked === true");
    return marked && *marked == true;
  }));
  EXPECT_EQ(*program.run("return window.__got.length"), 5);

  // A screenshot for a person to look at.
  fs::path artifacts = env_or("KV_ARTIFACTS", home_.c_str());
  fs::create_directories(artifacts);
  const fs::path shot = artifacts / "window.png";
  EXPECT_TRUE(program.call_void("Screenshot", g_variant_new("(s)", shot.c_str()))) << program.last_error();
  EXPECT_GT(fs::file_size(shot), 1000u);

  EXPECT_EQ(program.terminate(SIGTERM), 0);
}

// The core copies and writes JSON by recursion: arguments nested beyond its
// bound are refused before anything touches them, on both roads into the
// core. The script global refuses them before they are posted, whatever
// their depth, and the shell refuses a message posted to its handler
// directly. Either way the program answers the next command.
TEST_F(WindowTest, DeeplyNestedArgumentsGetTheArgumentError) {
  Program program(home_);
  program.start();
  auto answers = program.run(R"JS(
    const nest = (depth) => { let v = []; for (let i = 1; i < depth; ++i) v = [v]; return v; };
    const outcome = async (p) => { try { return await p; } catch (e) { return ['rejected', e]; } };
    const raw = async (cmd, args) => {
      const text = await window.webkit.messageHandlers.kv.postMessage({ cmd: cmd, args: args });
      const reply = JSON.parse(text);
      return reply.ok ? reply.value : ['rejected', reply.value];
    };
    const out = {};
    for (const depth of [513, 5000, 200000]) {
      out['args ' + depth] = await outcome(window.__KV__.invoke('app_version', nest(depth)));
      // With the arguments' object around it, the body is `depth` deep.
      const args = { method: 'POST', path: '/api/me/email', body: nest(depth - 1) };
      out['body ' + depth] = await outcome(window.__KV__.invoke('api', args));
    }
    // Far deeper than this, WebKit's own copy of the message gives up
    // before it leaves the page.
    for (const depth of [513, 5000, 20000]) {
      out['raw args ' + depth] = await outcome(raw('app_version', nest(depth)));
      out['raw body ' + depth] =
          await outcome(raw('api', { method: 'POST', path: '/api/me/email', body: nest(depth - 1) }));
    }
    out.bound = await outcome(window.__KV__.invoke('app_version', nest(512)));
    out['raw bound'] = await outcome(raw('app_version', nest(512)));
    out.extra = await outcome(window.__KV__.invoke('set_lang', { lang: 'en', extra: nest(511) }));
    out.after = await outcome(window.__KV__.invoke('app_version', {}));
    return out;
  )JS");
  ASSERT_TRUE(answers) << program.last_error();
  const json refused = json::parse(R"(["rejected", "invalid arguments"])");
  json expected = json::object();
  for (const char* depth : {"513", "5000", "200000"}) {
    expected[std::string("args ") + depth] = refused;
    expected[std::string("body ") + depth] = refused;
  }
  for (const char* depth : {"513", "5000", "20000"}) {
    expected[std::string("raw args ") + depth] = refused;
    expected[std::string("raw body ") + depth] = refused;
  }
  expected["bound"] = std::string(kv::config::kVersion);
  expected["raw bound"] = std::string(kv::config::kVersion);
  expected["extra"] = nullptr;
  expected["after"] = std::string(kv::config::kVersion);
  EXPECT_EQ(*answers, expected);
  EXPECT_EQ(program.terminate(SIGTERM), 0);
}

TEST_F(WindowTest, PolicyRefusesInlineScriptAndOtherOriginsButNotInlineStyle) {
  Program program(home_);
  program.start();
  auto result = program.run(R"JS(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__inline_ran = true;';
    document.body.appendChild(script);
    let fetched;
    try { await fetch('https://kavelstrom.net/api/me'); fetched = 'allowed'; } catch (e) { fetched = 'refused'; }
    const styled = document.createElement('div');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.appendChild(styled);
    const color = getComputedStyle(styled).color;
    styled.remove();
    let handler_ran = false;
    const probe = document.createElement('img');
    window.__attr = () => { handler_ran = true; };
    probe.setAttribute('onerror', 'window.__attr()');
    probe.src = 'data:,';
    document.body.appendChild(probe);
    await new Promise((r) => setTimeout(r, 300));
    probe.remove();
    return { inline: window.__inline_ran === true, fetched, color, handler_ran, violations };
  )JS");
  ASSERT_TRUE(result) << program.last_error();
  EXPECT_EQ((*result)["inline"], false);
  EXPECT_EQ((*result)["handler_ran"], false);
  EXPECT_EQ((*result)["fetched"], "refused");
  EXPECT_EQ((*result)["color"], "rgb(1, 2, 3)");
  const std::string violations = (*result)["violations"].dump();
  EXPECT_THAT(violations, HasSubstr("script-src"));
  EXPECT_THAT(violations, HasSubstr("connect-src"));

  // Navigation away from the page and new windows are refused: the page
  // stays, with its state. (Started from a timer, so the call that starts
  // them has answered before WebKit weighs the navigation.)
  ASSERT_TRUE(program.run(R"JS(
    window.__mark = 'kept';
    setTimeout(() => { window.open('https://kavelstrom.net/'); location.href = 'https://kavelstrom.net/'; }, 0);
    return true;
  )JS"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto after = program.run("return [location.href, window.__mark]");
  ASSERT_TRUE(after) << program.last_error();
  EXPECT_EQ(*after, json::parse(R"(["kv://localhost/index.html", "kept"])"));
  EXPECT_EQ(program.state()["window"]["uri"], "kv://localhost/index.html");
  EXPECT_EQ(program.terminate(SIGINT), 0);
}

// The view shows the page's document as the shell loaded it and nothing
// else: not another embedded file, not the page once more, not a reload.
TEST_F(WindowTest, PageCannotLeaveOrReloadItsDocument) {
  Program program(home_);
  program.start();
  const std::vector<std::string> leaves = {
      "location.href = 'kv://localhost/fonts/OFL-Noto.txt'",
      "location.assign('kv://localhost/vendor/LICENSE')",
      "location.replace('kv://localhost/index.html?lang=en')",
      "location.reload()",
      "history.go(0)",
      "const a = document.createElement('a'); a.href = 'kv://localhost/mock.js'; document.body.append(a); a.click()",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one script, split to keep the line short
      "const f = document.createElement('form'); f.action = 'kv://localhost/app.js'; document.body.append(f); "
      "f.submit()",
  };
  for (const std::string& leave : leaves) {
    SCOPED_TRACE(leave);
    // From a timer, so that the call has answered before WebKit weighs the
    // navigation.
    ASSERT_TRUE(program.run("window.__mark = 'kept'; setTimeout(() => { " + leave + " }, 0); return true"))
        << program.last_error();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto after = program.run("return [location.href, window.__mark, typeof KV]");
    ASSERT_TRUE(after) << program.last_error();
    ASSERT_EQ(*after, json::parse(R"(["kv://localhost/index.html", "kept", "object"])"));
  }
  EXPECT_EQ(program.terminate(SIGTERM), 0);
}

// The page's web process dies: the page loads again and works, the
// program goes on. Twice, since a second end is no crash loop yet.
TEST_F(WindowTest, PageComesBackWhenItsWebProcessEnds) {
  Program program(home_);
  program.start();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(program.run("window.__mark = 'old page'; return true")) << program.last_error();
    const std::vector<pid_t> before = program.web_processes();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(kill(before[0], SIGKILL), 0);
    EXPECT_TRUE(eventually([&] {
      auto page = program.run(
          "return [location.href, document.readyState, window.__mark === undefined,"
          " await KV.call('app_version'), document.getElementById('app').dataset.view]");
      return page &&
             *page == json{"kv://localhost/index.html", "complete", true, std::string(kv::config::kVersion), "signin"};
    })) << program.last_error();
    EXPECT_NE(program.web_processes(), before);
  }
  EXPECT_EQ(program.state()["window"]["visible"], true);
  EXPECT_EQ(program.terminate(SIGTERM), 0);
}

// A page script can neither open the print dialog or a file chooser nor
// read what another program left on the clipboard.
TEST_F(WindowTest, PageOpensNoDialogAndReadsNoClipboard) {
  Program program(home_);
  program.start();
  ASSERT_TRUE(program.call_void("SetClipboard", g_variant_new("(s)", "secret of another program")))
      << program.last_error();

  auto read = program.run(R"JS(
    const out = {};
    try { out.async = await navigator.clipboard.readText(); } catch (e) { out.async = e.name; }
    const area = document.createElement('textarea');
    document.body.appendChild(area);
    area.focus();
    out.command = document.execCommand('paste');
    out.pasted = area.value;
    area.remove();
    return out;
  )JS");
  ASSERT_TRUE(read) << program.last_error();
  EXPECT_EQ(*read, json::parse(R"({"async": "NotAllowedError", "command": false, "pasted": ""})"));

  // The chooser's refusal reaches the input as a cancel.
  auto chooser = program.run(R"JS(
    const input = document.createElement('input');
    input.type = 'file';
    document.body.appendChild(input);
    const answered = new Promise((r) => input.addEventListener('cancel', () => r('cancelled')));
    input.click();
    const how = await answered;
    input.remove();
    return how;
  )JS");
  EXPECT_EQ(chooser, json("cancelled")) << program.last_error();
  // print() returns once the shell has answered it.
  EXPECT_EQ(program.run("window.print(); return 'returned'"), json("returned")) << program.last_error();
  EXPECT_EQ(program.state()["dialogs"], json::array());
  EXPECT_EQ(program.terminate(SIGTERM), 0);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

fs::path tray_images(const fs::path& home) { return home / "run" / ("kavelstrom-tray-" + std::to_string(getuid())); }

// The tray's images go to one directory of this user's, made private and
// reused by every start, so no road out of the program leaves another one.
TEST_F(WindowTest, StartsReuseOneTrayImageDirectoryWhateverTheExit) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  const fs::path images = tray_images(home_);
  fs::create_directories(images);
  fs::permissions(images, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  std::optional<std::set<std::string>> after_first;
  for (const int road : {SIGTERM, SIGINT, SIGHUP, 0}) {
    SCOPED_TRACE(road);
    Program program(home_);
    program.start({"--hidden"});
    EXPECT_EQ(program.state()["tray"]["visible"], true);
    if (road == 0) {
      ASSERT_TRUE(program.call_void("Activate", g_variant_new("(s)", "quit")));
      EXPECT_EQ(program.wait_end(), 0);
    } else {
      EXPECT_EQ(program.terminate(road), 0);
    }
    if (!after_first) after_first = names_in(home_ / "run");
    EXPECT_EQ(names_in(home_ / "run"), *after_first);
  }
  EXPECT_THAT(*after_first, ::testing::Contains(images.filename().string()));
  EXPECT_EQ(fs::status(images).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_THAT(names_in(images), ::testing::ElementsAre("kavelstrom-tray-off.png", "kavelstrom-tray-on.png"));

  // Without XDG_RUNTIME_DIR: GLib's stand-in, the user's cache directory,
  // the same way.
  for (int start = 0; start < 2; ++start) {
    Program program(home_);
    program.unset("XDG_RUNTIME_DIR");
    program.start({"--hidden"});
    EXPECT_EQ(program.state()["tray"]["visible"], true);
    EXPECT_EQ(program.terminate(SIGTERM), 0);
  }
  std::set<std::string> in_cache = names_in(home_ / "cache");
  std::erase_if(in_cache, [](const std::string& name) { return !name.starts_with("kavelstrom-tray"); });
  EXPECT_THAT(in_cache, ::testing::ElementsAre(images.filename().string()));
}

// Where the image directory's name is taken by something that is not this
// user's own directory, the program writes nothing there and runs without
// a tray icon, its window shown, though a tray host runs.
TEST_F(WindowTest, TrayWritesNoImageThroughAForeignOrLinkedDirectory) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  const fs::path elsewhere = home_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  std::vector<Case> cases = {
      {"a link to another directory", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); }},
      {"a file", [](const fs::path& at) { std::ofstream(at) << "not a directory"; }},
  };
  if (geteuid() == 0) {
    cases.push_back({"another user's directory", [](const fs::path& at) {
                       fs::create_directory(at);
                       ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(elsewhere);
    const fs::path images = tray_images(home_);
    Program program(home_);
    c.plant(images);
    program.start({"--hidden"});
    json s = program.state();
    EXPECT_EQ(s["tray"]["visible"], false);
    EXPECT_EQ(s["window"]["visible"], true);
    EXPECT_EQ(program.terminate(SIGTERM), 0);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (fs::is_directory(fs::symlink_status(images))) {
      EXPECT_TRUE(fs::is_empty(images));
    }
    fs::remove_all(images);
  }
}

// Everything under `dir`, as paths relative to it, without the GL driver's
// shader cache: that one is shared by every program of the user that draws
// with the driver (WebKit probes the display while it starts).
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> tree;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), dir);
    if (relative == "mesa_shader_cache") {
      it.disable_recursion_pending();
      continue;
    }
    tree.insert(relative);
  }
  return tree;
}

// WebKit keeps nothing on disk, whatever the page stores: the program's one
// file under the data and cache directories is the saved session.
TEST_F(WindowTest, WebKitLeavesNothingUnderTheDataAndCacheDirectories) {
  Program program(home_);
  std::ofstream(home_ / "data" / "kavelstrom" / "session.json")
      << R"({"token":null,"email":"a@example.com","device":null})";
  program.start();
  auto stored = program.run(R"JS(
    localStorage.setItem('kept', 'yes');
    sessionStorage.setItem('kept', 'yes');
    document.cookie = 'kept=yes; max-age=86400';
    await new Promise((resolve, reject) => {
      const open = indexedDB.open('kept', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('s').put('yes', 'k');
      open.onsuccess = () => { open.result.close(); resolve(); };
      open.onerror = () => reject(open.error);
    });
    return localStorage.getItem('kept');
  )JS");
  EXPECT_EQ(stored, json("yes")) << program.last_error();
  EXPECT_EQ(program.terminate(SIGTERM), 0);
  EXPECT_THAT(tree_of(home_ / "data"), ::testing::ElementsAre("kavelstrom", "kavelstrom/session.json"));
  EXPECT_THAT(tree_of(home_ / "cache"), ::testing::IsEmpty());
}

// Either kind of tray keeps a hidden start hidden and a closed window in
// reach. Without a status-notifier watcher the indicator docks its status
// icon in an XEmbed tray; at setup that icon does not exist yet, but the
// tray does.
TEST_F(WindowTest, HiddenStartSecondStartCloseAndOpen) {
  for (const bool xembed : {false, true}) {
    SCOPED_TRACE(xembed ? "an XEmbed tray" : "a status-notifier host");
    std::optional<FakeTrayHost> host;
    std::optional<FakeXembedTray> tray;
    if (xembed) {
      ASSERT_TRUE(tray.emplace().owned());
    } else {
      ASSERT_TRUE(host.emplace().owned());
    }
    Program program(home_);
    program.start({"--hidden"});
    json s = program.state();
    EXPECT_FALSE(s["window"]["visible"].get<bool>());
    EXPECT_EQ(s["tray"]["visible"], true);
    EXPECT_THAT(labels(s), ::testing::ElementsAre("toggle=Connect", "open=Open", "quit=Quit"));
    EXPECT_EQ(s["tray"]["tooltip"], "kavelstrom: Unprotected");
    EXPECT_EQ(s["tray"]["image"], "off");

    // A second start, hidden or not, hands over, ends with 0 and brings the
    // first one's window up.
    EXPECT_EQ(program.start_again({"--hidden"}), 0);
    EXPECT_TRUE(eventually([&] { return program.state()["window"]["visible"] == true; }));

    // Closing only hides: the page lives on and "open" shows it as it was.
    ASSERT_TRUE(program.run("window.__mark = 'kept'; return true"));
    ASSERT_TRUE(program.call_void("Close"));
    EXPECT_TRUE(eventually([&] { return program.state()["window"]["visible"] == false; }));
    ASSERT_TRUE(program.call_void("Activate", g_variant_new("(s)", "open")));
    EXPECT_TRUE(eventually([&] { return program.state()["window"]["visible"] == true; }));
    EXPECT_EQ(*program.run("return window.__mark"), "kept");

    EXPECT_EQ(program.terminate(SIGHUP), 0);
    EXPECT_FALSE(fs::exists(program.pkexec_log()));  // state "off": nothing to take down
  }
}

// Where nothing shows the tray icon, nothing but the window could end the
// program or bring it back: a hidden start shows it, and closing it quits.
TEST_F(WindowTest, WithNoTrayShownAHiddenStartShowsTheWindowAndCloseQuits) {
  struct Case {
    const char* name;
    bool watcher;
    bool host_registered;
    bool images_blocked;  // no indicator, as without its library
  };
  const std::vector<Case> cases = {
      {"no status-notifier watcher", false, false, false},
      {"a watcher with no host registered", true, false, false},
      {"a host, but no indicator", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeTrayHost> watcher;
    if (c.watcher) {
      watcher.emplace(c.host_registered);
      ASSERT_TRUE(watcher->owned());
    }
    if (c.images_blocked) std::ofstream(tray_images(home_)) << "not a directory";
    Program program(home_);
    program.start({"--hidden"});
    json s = program.state();
    EXPECT_EQ(s["window"]["visible"], true);
    EXPECT_EQ(s["tray"]["visible"], false);
    ASSERT_TRUE(program.call_void("Close"));
    EXPECT_EQ(program.wait_end(), 0);
    fs::remove_all(tray_images(home_));
  }
}

// Whether a tray shows the icon is asked at each close: a host that came
// after the start makes a close hide the window, and once it has gone the
// next close quits.
TEST_F(WindowTest, EachCloseAsksWhetherATrayHostRuns) {
  Program program(home_);
  program.start({"--hidden"});
  EXPECT_EQ(program.state()["window"]["visible"], true);

  std::optional<FakeTrayHost> host;
  host.emplace();
  ASSERT_TRUE(host->owned());
  // The indicator finds the new watcher by itself and registers with it.
  EXPECT_TRUE(eventually([&] { return !host->items().empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(program.state()["tray"]["visible"], true);
  ASSERT_TRUE(program.call_void("Close"));
  EXPECT_TRUE(eventually([&] { return program.state()["window"]["visible"] == false; }));
  EXPECT_FALSE(program.wait_end(std::chrono::seconds(2)));

  host.reset();
  ASSERT_TRUE(program.call_void("Activate", g_variant_new("(s)", "open")));
  EXPECT_TRUE(eventually([&] { return program.state()["window"]["visible"] == true; }));
  EXPECT_EQ(program.state()["tray"]["visible"], false);
  ASSERT_TRUE(program.call_void("Close"));
  EXPECT_EQ(program.wait_end(), 0);
}

TEST_F(WindowTest, QuitItemEndsTheProgramWithStatusZero) {
  FakeTrayHost host;
  ASSERT_TRUE(host.owned());
  Program program(home_);
  program.start({"--hidden"});
  ASSERT_TRUE(program.call_void("Activate", g_variant_new("(s)", "quit")));
  EXPECT_EQ(program.wait_end(), 0);
}

// The tunnel as the helper leaves it (the link `kavelstrom` with its routes
// and rules) in the test's own network namespace while it lives, for the
// start-up reconciliation to find.
class TunnelLink {
 public:
  TunnelLink() {
    std::vector<std::vector<std::string>> steps = {{"tuntap", "add", "kavelstrom", "mode", "tun"},
                                                   {"link", "set", "kavelstrom", "up"}};
    for (const char* family : {"-4", "-6"}) {
      steps.push_back({family, "route", "add", "default", "dev", "kavelstrom", "table", "51821"});
      steps.push_back({family, "rule", "add", "not", "fwmark", "51821", "table", "51821", "pref", "32741"});
      steps.push_back({family, "rule", "add", "table", "main", "suppress_prefixlength", "0", "pref", "32740"});
    }
    for (const auto& step : steps) {
      added_ = ip(step);
      if (added_ != 0) break;
    }
  }
  ~TunnelLink() {
    (void)ip({"link", "del", "kavelstrom"});
    for (const char* family : {"-4", "-6"}) {
      for (const char* pref : {"32741", "32740"}) (void)ip({family, "rule", "del", "pref", pref});
    }
  }
  TunnelLink(const TunnelLink&) = delete;
  TunnelLink& operator=(const TunnelLink&) = delete;
  // The exit status of the first `ip` that failed, else 0.
  std::optional<int> added() const { return added_; }

 private:
  static std::optional<int> ip(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/sbin/ip");
    return wait_exit(spawn(args, {"PATH=/usr/sbin:/usr/bin"}));
  }
  std::optional<int> added_;
};

// Starts `program` signed in while the tunnel stands; its tray then says
// "on" (the reconciliation).
void start_signed_in_over_the_link(Program& program, const fs::path& home) {
  std::ofstream(home / "data" / "kavelstrom" / "session.json")
      << R"({"token":"t0k","email":"a@example.com","device":null})";
  program.start({"--hidden"});
}

// A whole tunnel (the link with the helper's routes and rules) exists and
// somebody is signed in: the start-up reconciliation makes the state "on",
// the tray follows it and the page's language, and SIGTERM takes the tunnel
// down through pkexec before the end.
TEST_F(WindowTest, TrayFollowsStateAndLanguageAndSigtermTakesTheTunnelDown) {
  if (env_or("KV_TEST_NETNS", "") != "1") GTEST_SKIP() << "needs its own network namespace";
  TunnelLink link;
  ASSERT_EQ(link.added(), 0);
  ASSERT_TRUE(fs::exists("/sys/class/net/kavelstrom"));

  Program program(home_);
  start_signed_in_over_the_link(program, home_);

  EXPECT_TRUE(eventually([&] { return program.state()["tray"]["tooltip"] == "kavelstrom: Protected"; }));
  json s = program.state();
  EXPECT_EQ(s["tray"]["image"], "on");
  EXPECT_THAT(labels(s), ::testing::ElementsAre("toggle=Disconnect", "open=Open", "quit=Quit"));

  ASSERT_TRUE(program.run("await window.__KV__.invoke('set_lang', { lang: 'ar' }); return true"))
      << program.last_error();
  s = program.state();
  EXPECT_EQ(s["tray"]["tooltip"], "kavelstrom: محمي");
  EXPECT_EQ(s["tray"]["image"], "on");
  EXPECT_THAT(labels(s), ::testing::ElementsAre("toggle=قطع الاتصال", "open=فتح", "quit=خروج"));

  EXPECT_FALSE(fs::exists(program.pkexec_log()));
  EXPECT_EQ(program.terminate(SIGTERM), 0);
  const std::string log = read_text(program.pkexec_log());
  const std::string helper = (fs::path(env_or("KV_PROGRAM", "")).parent_path() / "kavelstrom-tunnel").string();
  EXPECT_EQ(log, helper + " down\n");
}

// Ctrl+\ in the terminal that started the program sends SIGQUIT, whose
// default would end it at once with the tunnel up: it takes the exit's road
// as SIGTERM does, the tunnel down through pkexec and status 0.
TEST_F(WindowTest, SigquitTakesTheTunnelDownAsSigtermDoes) {
  if (env_or("KV_TEST_NETNS", "") != "1") GTEST_SKIP() << "needs its own network namespace";
  TunnelLink link;
  ASSERT_EQ(link.added(), 0);
  ASSERT_TRUE(fs::exists("/sys/class/net/kavelstrom"));
  Program program(home_);
  start_signed_in_over_the_link(program, home_);
  ASSERT_TRUE(eventually([&] { return program.state()["tray"]["tooltip"] == "kavelstrom: Protected"; }));

  EXPECT_EQ(program.terminate(SIGQUIT), 0);
  const std::string helper = (fs::path(env_or("KV_PROGRAM", "")).parent_path() / "kavelstrom-tunnel").string();
  EXPECT_EQ(read_text(program.pkexec_log()), helper + " down\n");
}

TEST_F(WindowTest, PageFollowsTheDesktopsColourSchemeAndItsChanges) {
  const char* kDark = "return matchMedia('(prefers-color-scheme: dark)').matches";
  {
    Program program(home_);
    program.start({"--hidden"});
    EXPECT_EQ(*program.run(kDark), false);  // no portal: the light theme
    EXPECT_EQ(program.terminate(SIGTERM), 0);
  }
  FakePortal portal(1);
  ASSERT_TRUE(portal.owned());
  Program program(home_);
  program.start({"--hidden"});
  EXPECT_TRUE(eventually([&] { return program.run(kDark) == json(true); }, std::chrono::seconds(30)));

  // Other settings change too, and leave nothing behind in the program
  // (its leak check at the end would fail the exit status); then the
  // scheme itself changes, after them on the same connection.
  for (int i = 0; i < 20; ++i) {
    portal.changed("org.gnome.desktop.interface", "font-name", g_variant_new_string("Sans 11"));
    portal.changed("org.freedesktop.appearance", "accent-color", g_variant_new("(ddd)", 0.1, 0.2, 0.3));
  }
  portal.changed("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
  EXPECT_TRUE(eventually([&] { return program.run(kDark) == json(false); }, std::chrono::seconds(30)));
  EXPECT_EQ(program.terminate(SIGTERM), 0);
}

TEST_F(WindowTest, RunsWithoutASessionBus) {
  Program program(home_);
  std::vector<std::string> env = program.environment();
  for (auto& e : env) {
    if (e.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      e = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home_ / "no-bus").string();
  }
  pid_t pid = spawn({env_or("KV_PROGRAM", "kavelstrom"), "--hidden"}, env);
  ASSERT_GT(pid, 0);
  // Without a bus nothing answers when the program is up: it is once it
  // catches SIGTERM (a sanitizer build with its leak check starts slowly).
  EXPECT_TRUE(eventually([&] { return catches_sigterm(pid); }));
  // Still running after a while: the guard's failure did not end it.
  EXPECT_FALSE(wait_exit(pid, std::chrono::seconds(5)));
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid), 0);
}

}  // namespace
