/*
 * Tests for run_helper and the functions around it, which start the privileged tunnel helper
 * through pkexec. Each test gets a fresh temporary root with a fake pkexec script first on PATH.
 * The script records its arguments, streams, signal state, descriptors, environment and input
 * under rec/, and takes its exit status and standard error text from files under ctl/. The fixture
 * saves the environment variables the tests change and restores them afterwards. Tests compare the
 * returned code, our captured standard error and the recorded files. Further tests cover the
 * AppImage copy, the /sys probes, counter parsing and the tunnel JSON.
 */
#include "helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Stands in for pkexec: records its arguments, where its standard streams
// point, its signal state, descriptors, environment and standard input,
// then writes ctl/stderr and exits with ctl/exit ("signal" kills itself).
// run_helper starts pkexec with none of our environment, so the fake finds
// its two directories beside its own bin/.
constexpr const char* kFakePkexec = R"(#!/bin/sh
base=${0%/bin/pkexec}
rec="$base/rec"
ctl="$base/ctl"
read -r exit_with < "$ctl/exit"
printf '%s\n' "$@" > "$rec/args"
in_target=$(/bin/readlink /proc/$$/fd/0)
out_target=$(/bin/readlink /proc/$$/fd/1)
printf '%s\n' "$in_target" > "$rec/stdin_target"
printf '%s\n' "$out_target" > "$rec/stdout_target"
# The shell reads its own status: a program started for it would see the
# mask the shell holds while it starts one.
while IFS= read -r line; do
  case $line in SigBlk:*|SigIgn:*) printf '%s\n' "$line" ;; esac
done < /proc/$$/status > "$rec/signals"
/bin/ls /proc/$$/fd > "$rec/fds"
/usr/bin/tr '\0' '\n' < /proc/$$/environ > "$rec/environ"
if [ ! -e "$ctl/leave_input" ]; then /bin/cat > "$rec/stdin"; fi
echo "to standard output"
/bin/cat "$ctl/stderr" >&2
if [ "$exit_with" = signal ]; then kill -KILL $$; fi
exit "$exit_with"
)";

// Gives each test its own directory tree and environment, and undoes both in TearDown.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-helper-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // bin holds the fake pkexec and rec its records, ctl steers it, prog is the program directory,
    // sys stands for /sys, empty is a PATH with no pkexec, and runtime is an XDG_RUNTIME_DIR.
    for (const char* dir : {"bin", "rec", "ctl", "prog", "sys", "empty", "runtime"}) {
      fs::create_directories(root_ / dir);
    }
    write(root_ / "bin/pkexec", kFakePkexec);
    // Executable by its owner, so that the PATH lookup accepts it. NoPkexecOnPathIsHelperMissing
    // shows that a non-executable file is passed over.
    fs::permissions(root_ / "bin/pkexec", fs::perms::owner_all);
    // The fake pkexec never runs this stub. It only records the stub's path as its first argument.
    write(root_ / "prog" / kHelperFileName, "#!/bin/sh\nexit 0\n");
    fs::permissions(root_ / "prog" / kHelperFileName, static_cast<fs::perms>(0755));

    // Every variable any test sets is saved, so TearDown can put each one back or unset it if it
    // was absent.
    for (const char* name : {"PATH", "APPIMAGE", "XDG_RUNTIME_DIR", "TMPDIR", "SHELL", "LANG", "LC_ALL", "LC_MESSAGES",
                             "KV_CALLER_CHOSE"}) {
      const char* value = std::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Our bin comes first, so the fake is the pkexec that run_helper finds.
    set_env("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
    // Without APPIMAGE the helper is named directly in prog(). The AppImage tests set it to take
    // the copying path.
    unsetenv("APPIMAGE");
    // By default the fake exits 0 and writes nothing to standard error.
    fake("exit", "0");
    fake("stderr", "");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void set_env(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
  // Steers the fake pkexec: "exit" (its status, or "signal"), "stderr" (what
  // it writes there), "leave_input" (present: it reads no input).
  void fake(const char* name, const std::string& value) const { write(root_ / "ctl" / name, value); }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  // Tests remove rec/args before each case, so pkexec_ran tells whether pkexec started in that
  // case.
  std::string recorded(const char* name) const { return read(root_ / "rec" / name); }
  bool pkexec_ran() const { return fs::exists(root_ / "rec/args"); }
  fs::path prog() const { return root_ / "prog"; }

  // Runs the helper and returns its result code ("" for success) and what
  // it wrote to our standard error.
  std::pair<std::string, std::string> run(std::string_view action, const std::optional<std::string>& input) {
    ::testing::internal::CaptureStderr();
    CodeStatus status = run_helper(prog(), action, input);
    std::string printed = ::testing::internal::GetCapturedStderr();
    // A status that converts to true is success and maps to "". Otherwise the error text is the
    // code.
    return {status ? std::string() : std::string(status.error()), printed};
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Per the table: exit 0 succeeds and prints nothing, even with warnings. Exit 1 with a single
// "error: X" line gives code X. Other text, other statuses and a signal give tunnel_failed. 126
// and 127 give helper_denied without printing pkexec's text. Whatever is printed gets the helper's
// name as a prefix.
TEST_F(HelperTest, OutcomeMapping) {
  struct Case {
    const char* exit;
    std::string errors;
    const char* code;
    std::string printed;
  };
  // Only the first 64 KiB of a long text are kept, and all of it is read.
  const std::string long_text(100000, 'e');
  const Case cases[] = {
      {"0", "warning: resolvconf missing\n", "", ""},
      {"1", "error: wg_missing\n", "wg_missing", "kavelstrom-tunnel: error: wg_missing\n"},
      {"1", "warning: a\nerror: b\n", "tunnel_failed", "kavelstrom-tunnel: warning: a\nerror: b\n"},
      {"2", "usage: kavelstrom-tunnel up|down|status\n", "tunnel_failed",
       "kavelstrom-tunnel: usage: kavelstrom-tunnel up|down|status\n"},
      {"126", "Not authorized\n", "helper_denied", ""},
      {"127", "", "helper_denied", ""},
      {"125", "", "tunnel_failed", "kavelstrom-tunnel: \n"},
      {"signal", "", "tunnel_failed", "kavelstrom-tunnel: \n"},
      {"1", "\n  error: \xff bad \xe2\x80\x83\n", "tunnel_failed", "kavelstrom-tunnel: error: \xEF\xBF\xBD bad\n"},
      {"1", long_text, "tunnel_failed", "kavelstrom-tunnel: " + long_text.substr(0, 64 * 1024) + "\n"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the control files, so cases do not depend on one another.
    fake("exit", c.exit);
    fake("stderr", c.errors);
    auto [code, printed] = run("down", std::nullopt);
    EXPECT_EQ(code, c.code) << c.exit << " " << c.errors;
    EXPECT_EQ(printed, c.printed) << c.exit << " " << c.errors;
  }
}

// Only a run that pkexec started and the helper did not answer may have left
// half of the helper's work behind.
TEST_F(HelperTest, ARunIsCutShortWhenTheHelperGaveNoAnswer) {
  struct Case {
    const char* exit;
    bool cut_short;
  };
  // Statuses 0, 1 and 2 are the helper's answers, and 126 and 127 are pkexec's refusals. Any other
  // status, and death by a signal, counts as cut short.
  const Case cases[] = {
      {"0", false}, {"1", false},  {"2", false},  {"126", false},   {"127", false},
      {"3", true},  {"125", true}, {"137", true}, {"signal", true},
  };
  for (const auto& c : cases) {
    fake("exit", c.exit);
    ::testing::internal::CaptureStderr();
    // Standard error is captured only to keep the printed text out of the test output.
    HelperRun run = run_helper_to_end(prog(), "up", std::string("{}"));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.cut_short, c.cut_short) << c.exit;
  }
}

TEST_F(HelperTest, WiresArgumentsAndStreams) {
  auto [code, printed] = run("up", std::string(R"({"private_key":"k"})"));
  EXPECT_EQ(code, "");
  // The fake writes one argument per line: the helper's full path, then the action.
  EXPECT_EQ(recorded("args"), (prog() / kHelperFileName).string() + "\nup\n");
  EXPECT_EQ(recorded("stdin"), R"({"private_key":"k"})");
  // With input, standard input is a pipe, which readlink on /proc shows as "pipe:[...]". Without
  // input it is /dev/null. Standard output is /dev/null in both cases.
  EXPECT_EQ(recorded("stdin_target").rfind("pipe:", 0), 0u) << recorded("stdin_target");
  EXPECT_EQ(recorded("stdout_target"), "/dev/null\n");

  (void)run("down", std::nullopt);
  EXPECT_EQ(recorded("args"), (prog() / kHelperFileName).string() + "\ndown\n");
  EXPECT_EQ(recorded("stdin"), "");
  EXPECT_EQ(recorded("stdin_target"), "/dev/null\n");
}

// pkexec refuses a SHELL that is not in /etc/shells and locale values that
// hold "/", "%" or "..", and exits 127 as for a refused authorisation; none
// of our variables reaches it.
TEST_F(HelperTest, PkexecGetsOnlyAFixedPath) {
  // Each value is one that pkexec would refuse.
  set_env("SHELL", "/home/user/.local/bin/fish");
  set_env("LANG", "../../tmp/locale");
  set_env("LC_ALL", "en_US.UTF-8/%n");
  set_env("LC_MESSAGES", "..");
  set_env("KV_CALLER_CHOSE", "anything");
  EXPECT_EQ(run("up", std::string("{}")).first, "");
  // The recorded environment is this single fixed PATH and nothing else.
  EXPECT_EQ(recorded("environ"), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n");
}

// Pool threads block every signal and the program ignores SIGPIPE; the
// helper must start with neither.
TEST_F(HelperTest, ChildGetsDefaultSignalsAndEmptyMask) {
  // SIGPIPE is ignored in our process, and the thread blocks every signal before it starts the
  // helper. The child must still show an empty mask and a SIGPIPE that is not ignored.
  ignore_broken_pipe_signal();
  std::thread pool_like([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    EXPECT_TRUE(run_helper(prog(), "down", std::nullopt));
  });
  pool_like.join();
  std::string signals = recorded("signals");
  EXPECT_NE(signals.find("SigBlk:\t0000000000000000"), std::string::npos) << signals;
  auto ignored_at = signals.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos);
  // The offset of 8 skips "SigIgn:\t", and 16 hex digits follow. Bit n-1 of the mask stands for
  // signal n.
  unsigned long long ignored = std::stoull(signals.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << signals;
}

// A descriptor some library opened without close-on-exec stays ours.
TEST_F(HelperTest, ChildInheritsNoDescriptorOfOurs) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // At least 3, so that it cannot be a standard stream.
  ASSERT_GE(leaked, 3);
  (void)run("up", std::string("{}"));
  ::close(leaked);
  // The leading newline lets the "\nN\n" search also match the first entry of the listing.
  std::string fds = "\n" + recorded("fds");
  EXPECT_EQ(fds.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << fds;
}

TEST_F(HelperTest, HelperThatLeavesItsInputUnreadDoesNotEndUs) {
  // The fake exits without reading the 4 MiB (4 << 20 bytes) of input. With SIGPIPE ignored,
  // writing to the closed pipe fails rather than ending the test process, and exit 1 still maps to
  // tunnel_failed.
  ignore_broken_pipe_signal();
  fake("leave_input", "");
  fake("exit", "1");
  auto [code, printed] = run("up", std::string(4 << 20, 'x'));
  EXPECT_EQ(code, "tunnel_failed");
}

TEST_F(HelperTest, NoPkexecOnPathIsHelperMissing) {
  // With only the empty directory on PATH, there is no pkexec at all.
  set_env("PATH", (root_ / "empty").string());
  auto [code, printed] = run("up", std::string("{}"));
  EXPECT_EQ(code, "helper_missing");
  EXPECT_EQ(printed, "");

  // A file that is not executable does not count either.
  write(root_ / "empty/pkexec", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(run("down", std::nullopt).first, "helper_missing");
}

// Each call that sets up the start can fail (addclosefrom_np on a C library
// without it, an allocation). A start without all of them could hand our
// descriptors or signal state to a root process: nothing starts.
TEST_F(HelperTest, FailedSpawnSetUpStartsNothing) {
  // These are the set-up calls that run_helper reports through spawn_setup_seam.
  const std::set<std::string> calls = {
      "posix_spawn_file_actions_init",
      "posix_spawnattr_init",
      "posix_spawn_file_actions_adddup2",
      "posix_spawn_file_actions_addopen",
      "posix_spawn_file_actions_addclosefrom_np",
      "posix_spawnattr_setsigdefault",
      "posix_spawnattr_setsigmask",
      "posix_spawnattr_setflags",
  };
  std::set<std::string> seen;
  // The seam returns 0, so every call goes ahead. The first run shows that a "down" run reaches
  // each of these calls.
  spawn_setup_seam = [&seen](std::string_view call) {
    seen.emplace(call);
    return 0;
  };
  EXPECT_EQ(run("down", std::nullopt).first, "");
  EXPECT_EQ(seen, calls);

  // Each call is failed in turn, both with input (pipe) and without it (/dev/null).
  for (const std::optional<std::string>& input : {std::optional<std::string>("{}"), std::optional<std::string>()}) {
    for (const std::string& failing : calls) {
      fs::remove(root_ / "rec/args");
      // The named call returns ENOMEM. The result must then be helper_missing, with nothing
      // printed and pkexec never started.
      spawn_setup_seam = [&failing](std::string_view call) { return call == failing ? ENOMEM : 0; };
      auto [code, printed] = run(input ? "up" : "down", input);
      EXPECT_EQ(code, "helper_missing") << failing;
      EXPECT_EQ(printed, "") << failing;
      EXPECT_FALSE(pkexec_ran()) << failing;
    }
  }
  // spawn_setup_seam is shared by the whole program, so it is cleared for the tests that follow.
  spawn_setup_seam = nullptr;
}

// Only absolute directories count: the others name places under the working
// directory, where another user may have put a pkexec of their own.
TEST_F(HelperTest, PkexecIsLookedUpInAbsoluteDirectoriesOnly) {
  const fs::path shared = root_ / "shared";
  const fs::path planted_ran = root_ / "planted_ran";
  const std::string planted = "#!/bin/sh\n: > " + planted_ran.string() + "\n";
  fs::create_directories(shared / "bin");
  // A planted pkexec sits both at the top of shared and in shared/bin. It marks planted_ran if it
  // ever runs.
  for (const fs::path& path : {shared / "pkexec", shared / "bin/pkexec"}) {
    write(path, planted);
    fs::permissions(path, fs::perms::owner_all);
  }
  const fs::path working_dir = fs::current_path();
  // With the working directory in shared, ".", "bin", "./bin" and empty entries would all find the
  // planted copy.
  fs::current_path(shared);

  const std::string ours = (root_ / "bin").string();
  struct Case {
    std::string path;
    const char* code;
  };
  // PATH values made only of relative or empty entries give helper_missing. When our absolute bin
  // is also present, it is used whatever position it holds.
  const Case cases[] = {
      {".", "helper_missing"},   {"", "helper_missing"},      {":", "helper_missing"},
      {"bin", "helper_missing"}, {"./bin", "helper_missing"}, {"bin/", "helper_missing"},
      {".:" + ours, ""},         {"bin:" + ours, ""},         {":" + ours, ""},
      {ours + ":.", ""},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove(planted_ran, ignored);
    fs::remove(root_ / "rec/args", ignored);
    set_env("PATH", c.path);
    EXPECT_EQ(run("down", std::nullopt).first, c.code) << "PATH=" << c.path;
    EXPECT_FALSE(fs::exists(planted_ran)) << "PATH=" << c.path;
    // An empty expected code means success, so pkexec must have run.
    EXPECT_EQ(pkexec_ran(), *c.code == '\0') << "PATH=" << c.path;
  }
  // The original working directory is restored for later tests.
  fs::current_path(working_dir);
}

TEST_F(HelperTest, AppImageCopiesTheHelperToAPrivateDirectory) {
  // Even an empty APPIMAGE takes the copying path.
  set_env("APPIMAGE", "");
  set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  const fs::path dir = root_ / "runtime/kavelstrom";
  fs::create_directories(dir);
  // The directory is made wide open and given an older, longer copy. After the run, both the
  // directory and the copy must be 0700, and the copy must equal the source byte for byte.
  fs::permissions(dir, static_cast<fs::perms>(0777));
  write(dir / kHelperFileName, "an older, longer copy of the helper");

  EXPECT_EQ(run("down", std::nullopt).first, "");
  EXPECT_EQ(recorded("args"), (dir / kHelperFileName).string() + "\ndown\n");
  EXPECT_EQ(read(dir / kHelperFileName), read(prog() / kHelperFileName));
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((dir / kHelperFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(HelperTest, AppImageCopyBaseFallsBackToTmpdir) {
  set_env("APPIMAGE", "/opt/app.AppImage");
  unsetenv("XDG_RUNTIME_DIR");
  // Without XDG_RUNTIME_DIR, the copy goes into the same subdirectory name under TMPDIR.
  set_env("TMPDIR", (root_ / "empty").string());
  EXPECT_EQ(run("up", std::string("{}")).first, "");
  EXPECT_EQ(recorded("args"), (root_ / "empty/kavelstrom" / kHelperFileName).string() + "\nup\n");
}

// Whatever another user could have planted refuses the action before pkexec
// starts and leaves the planted target alone.
TEST_F(HelperTest, AppImageRefusesPlantedLinksAndForeignOwners) {
  set_env("APPIMAGE", "1");
  set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  const fs::path dir = root_ / "runtime/kavelstrom";
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  write(elsewhere / "target", "not ours to overwrite");

  struct Plant {
    const char* name;
    std::function<bool()> make;  // false: cannot be set up here
  };
  // Only root can hand files to another owner. For other users those cases return false and are
  // skipped.
  const bool root = geteuid() == 0;
  const Plant plants[] = {
      {"directory is a link",
       [&] {
         fs::create_directory_symlink(elsewhere, dir);
         return true;
       }},
      {"copy is a link",
       [&] {
         fs::create_directories(dir);
         fs::create_symlink(elsewhere / "target", dir / kHelperFileName);
         return true;
       }},
      {"copy is a hard link",
       [&] {
         fs::create_directories(dir);
         fs::create_hard_link(elsewhere / "target", dir / kHelperFileName);
         return true;
       }},
      {"directory of another user",
       [&] {
         if (!root) return false;
         fs::create_directories(dir);
         // A uid and gid other than ours.
         return chown(dir.c_str(), 65534, 65534) == 0;
       }},
      {"copy of another user",
       [&] {
         if (!root) return false;
         fs::create_directories(dir);
         write(dir / kHelperFileName, "theirs");
         fs::permissions(dir / kHelperFileName, static_cast<fs::perms>(0666));
         return chown((dir / kHelperFileName).c_str(), 65534, 65534) == 0;
       }},
      {"directory is a file",
       [&] {
         // A regular file sits where the directory belongs.
         write(dir, "x");
         return true;
       }},
  };
  for (const auto& plant : plants) {
    std::error_code ignored;
    // Each plant starts with no directory and no record of an earlier run.
    fs::remove_all(dir, ignored);
    fs::remove(root_ / "rec/args", ignored);
    if (!plant.make()) continue;
    // Each plant must give tunnel_failed before pkexec starts. The target must keep its text, and
    // no copy may appear in elsewhere, which is where a followed directory link would put it.
    EXPECT_EQ(run("down", std::nullopt).first, "tunnel_failed") << plant.name;
    EXPECT_FALSE(pkexec_ran()) << plant.name;
    EXPECT_EQ(read(elsewhere / "target"), "not ours to overwrite") << plant.name;
    EXPECT_FALSE(fs::exists(elsewhere / kHelperFileName)) << plant.name;
  }
}

TEST_F(HelperTest, AppImageWithoutTheHelperFails) {
  set_env("APPIMAGE", "1");
  set_env("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  // The helper is removed from the program directory, so there is nothing to copy.
  fs::remove(prog() / kHelperFileName);
  EXPECT_EQ(run("down", std::nullopt).first, "tunnel_failed");
  EXPECT_FALSE(pkexec_ran());
}

TEST_F(HelperTest, TunnelDownRunsOnlyWhenTheInterfaceExists) {
  const fs::path sys = root_ / "sys";
  // With no interface under sys, tunnel_down succeeds without starting pkexec.
  EXPECT_TRUE(tunnel_down(sys));
  EXPECT_FALSE(pkexec_ran());

  fs::create_directories(sys / kInterface);
  EXPECT_TRUE(interface_exists(sys));
  EXPECT_TRUE(tunnel_down(sys));
  ASSERT_TRUE(pkexec_ran());
  auto dir = own_program_dir();
  ASSERT_TRUE(dir);
  // tunnel_down takes no program directory, so the helper path comes from own_program_dir and not
  // from prog().
  EXPECT_EQ(recorded("args"), (*dir / kHelperFileName).string() + "\ndown\n");
}

TEST_F(HelperTest, InterfaceProbeFollowsLinks) {
  const fs::path sys = root_ / "sys";
  EXPECT_FALSE(interface_exists(sys));
  // A link whose target is missing does not count. Once the target exists it does, so the probe
  // follows links.
  fs::create_directory_symlink(root_ / "nowhere", sys / kInterface);
  EXPECT_FALSE(interface_exists(sys));
  fs::create_directories(root_ / "nowhere");
  EXPECT_TRUE(interface_exists(sys));
}

TEST_F(HelperTest, ReadCounter) {
  const fs::path sys = root_ / "sys";
  // A missing interface reads as 0.
  EXPECT_EQ(read_counter("rx_bytes", sys), 0u);  // no interface
  fs::create_directories(sys / kInterface / "statistics");
  // The largest 64-bit value is read and one more gives 0. Signs other than a single "+", inner
  // spaces, hex, trailing bytes and text longer than a /sys file all give 0, so 0 also stands for
  // unreadable.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"12345\n", 12345},
      {"+7", 7},
      {"\xc2\xa0 42 \n", 42},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 0},
      {"-1", 0},
      {"", 0},
      {"\n", 0},
      {"+", 0},
      {"++1", 0},
      {"4 2", 0},
      {"0x10", 0},
      {"12\xff", 0},
      {"7" + std::string(5000, '\n'), 0},  // more than /sys shows
  };
  for (const auto& [text, expected] : cases) {
    write(sys / kInterface / "statistics/tx_bytes", text);
    EXPECT_EQ(read_counter("tx_bytes", sys), expected) << text;
  }
}

TEST(TunnelConfigJson, OneCompactLineInKeyOrder) {
  // The fields are set in declaration order: key, address, dns, mtu, peer key, endpoint, allowed
  // IPs, keepalive.
  TunnelConfig config{"cHJpdg==", "198.51.100.2/32",   "10.66.0.1",           1280,
                      "cGVlcg==", "203.0.113.7:51820", {"0.0.0.0/0", "::/0"}, 25};
  EXPECT_EQ(tunnel_config_json(config),
            R"({"private_key":"cHJpdg==","address":"198.51.100.2/32","dns":"10.66.0.1","mtu":1280,)"
            R"("peer_public_key":"cGVlcg==","endpoint":"203.0.113.7:51820","allowed_ips":["0.0.0.0/0","::/0"],)"
            R"("keepalive":25})");
  // An absent dns becomes null and an empty list becomes []. Quote, backslash and newline are
  // escaped, and the largest mtu and keepalive are written out in full.
  config.dns.reset();
  config.allowed_ips = {};
  config.private_key = "a\"\\\n";
  config.mtu = 4294967295u;
  config.keepalive = 65535;
  EXPECT_EQ(tunnel_config_json(config),
            R"({"private_key":"a\"\\\n","address":"198.51.100.2/32","dns":null,"mtu":4294967295,)"
            R"("peer_public_key":"cGVlcg==","endpoint":"203.0.113.7:51820","allowed_ips":[],"keepalive":65535})");
}

}  // namespace
}  // namespace kv
