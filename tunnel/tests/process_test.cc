#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io_error.h"

namespace tunnel {
namespace {

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

// The message run() gives for a shell script that fails.
std::string failed(const std::string& script, const std::string& error_text) {
  return "/bin/sh -c " + script + ": " + error_text;
}

class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/kv-process-test-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string content() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

// A descriptor without close-on-exec, as a caller of the helper may leave
// one open; closed when the test ends.
class LeakedDescriptor {
 public:
  LeakedDescriptor() : fd_(::open("/dev/null", O_RDONLY)) {}
  ~LeakedDescriptor() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Lists the shell's own descriptors without a redirection of its own (which
// would make the shell save a copy). The glob reads the directory through a
// descriptor of the shell's, so that one shows as well: with nothing leaked it
// is the lowest free one, 3.
const std::string kListFds = "set -- /proc/$$/fd/*; for f; do printf '%s ' \"${f##*/}\"; done";

// A hung child would otherwise hang the whole test run; this only cuts a
// deadlock short, it measures nothing.
class Watchdog {
 public:
  Watchdog() { ::alarm(120); }
  ~Watchdog() { ::alarm(0); }
};

TEST(RunTest, DrainsLargeOutputOnBothStreamsAndKeepsStandardError) {
  Watchdog watchdog;
  // Standard error first, then standard output, then standard error again:
  // a reader that takes one stream to its end before the other stalls here.
  const std::string script =
      "head -c 1048576 /dev/zero | tr '\\0' e >&2; "
      "head -c 1048576 /dev/zero | tr '\\0' o; "
      "printf tail >&2; exit 3";
  const Status result = run(shell(script));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), failed(script, std::string(1048576, 'e') + "tail"));
}

TEST(RunTest, SucceedsOnExitZeroWhateverItWrites) { EXPECT_TRUE(run(shell("echo out; echo err >&2; exit 0")).ok()); }

TEST(RunTest, MessageForms) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  const std::string exits = "echo '  bad thing \t ' >&2; exit 2";
  const std::string silent = "exit 1";
  const std::string killed = "echo dying >&2; kill -KILL $$";
  const TempFile not_executable;
  const std::string lossy = "printf '\\342\\200\\200 x\\377y\\342\\202 \\343\\200\\200\\n' >&2; exit 1";
  const Case cases[] = {
      {shell(exits), failed(exits, "bad thing")},
      {shell(silent), failed(silent, "")},
      {shell(killed), failed(killed, "dying")},
      // U+2000 and U+3000 are trimmed; 0xFF and a cut-off sequence are
      // replaced, and a replacement character is not white space.
      {shell(lossy), failed(lossy, "x\xEF\xBF\xBDy\xEF\xBF\xBD")},
      {{"kv-no-such-program", "arg"}, "kv-no-such-program: " + io_error_text(ENOENT)},
      {{not_executable.path()}, not_executable.path() + ": " + io_error_text(EACCES)},
  };
  for (const Case& c : cases) {
    const Status result = run(c.argv);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(RunTest, ChildGetsOnlyTheStandardStreamsThePathAndDefaultSignals) {
  // The helper ignores SIGPIPE, and its caller may have ignored SIGQUIT; the
  // test does the same, and blocks a signal, to see that none of it reaches
  // the child; likewise a descriptor and a variable of the caller's.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  struct sigaction previous_quit {};
  ASSERT_EQ(sigaction(SIGQUIT, &ignore, &previous_quit), 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t old_mask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);

  const LeakedDescriptor leaked;
  ASSERT_GE(leaked.fd(), 3);
  ASSERT_EQ(setenv("KV_CALLER_CHOSE", "this", 1), 0);
  const Status fds = run(shell(kListFds + " >&2; exit 1"));
  const std::string list_environment = "tr '\\0' '\\n' </proc/$$/environ >&2; exit 1";
  const Status environment = run(shell(list_environment));
  const Status signals = run(shell("grep -E '^Sig(Blk|Ign)' /proc/self/status | tr -d '\\t' >&2; exit 1"));

  unsetenv("KV_CALLER_CHOSE");
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGQUIT, &previous_quit, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_FALSE(fds.ok());
  EXPECT_EQ(fds.error(), failed(kListFds + " >&2; exit 1", "0 1 2 3"));
  ASSERT_FALSE(environment.ok());
  EXPECT_EQ(environment.error(), failed(list_environment, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"));

  ASSERT_FALSE(signals.ok());
  const std::string& text = signals.error();
  const std::size_t blk = text.find("SigBlk:");
  const std::size_t ign = text.find("SigIgn:");
  ASSERT_NE(blk, std::string::npos) << text;
  ASSERT_NE(ign, std::string::npos) << text;
  EXPECT_EQ(std::strtoull(text.c_str() + blk + 7, nullptr, 16), 0u) << text;
  const unsigned long long ignored = std::strtoull(text.c_str() + ign + 7, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << text;
  EXPECT_EQ(ignored & (1ull << (SIGQUIT - 1)), 0u) << text;
}

TEST(RunQuietTest, TrueOnlyForExitZero) {
  EXPECT_TRUE(run_quiet(shell("echo out; echo err >&2; exit 0")));
  EXPECT_FALSE(run_quiet(shell("exit 1")));
  EXPECT_FALSE(run_quiet(shell("kill -TERM $$")));
  EXPECT_FALSE(run_quiet({"kv-no-such-program"}));
  // Standard input is /dev/null: a read sees its end at once.
  EXPECT_TRUE(run_quiet(shell("read line; test $? -ne 0")));
}

TEST(InputChildTest, FeedsStandardInputAndCapturesStandardError) {
  auto started = InputChild::start(shell("read line; echo \"got $line\" >&2; echo out; exit 4"),
                                   InputChild::Output::kCaptureErrors);
  ASSERT_TRUE(started.ok()) << started.error();
  InputChild& child = started.value();
  ASSERT_TRUE(child.has_input());
  ASSERT_TRUE(child.write_all("secret\n").ok());
  auto finished = child.finish();
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_FALSE(exited_successfully(finished->wait_status));
  EXPECT_EQ(WEXITSTATUS(finished->wait_status), 4);
  // Standard output went to /dev/null, not into the captured text.
  EXPECT_EQ(finished->errors, "got secret\n");
}

TEST(InputChildTest, ChildSeesOnlyItsStandardStreams) {
  const LeakedDescriptor leaked;
  ASSERT_GE(leaked.fd(), 3);
  for (InputChild::Output output : {InputChild::Output::kCaptureErrors, InputChild::Output::kInherit}) {
    // The listing goes to a file so that it survives an inherited stream.
    const TempFile listing;
    auto started = InputChild::start(shell(kListFds + " > " + listing.path()), output);
    ASSERT_TRUE(started.ok()) << started.error();
    auto finished = started.value().finish();
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_TRUE(exited_successfully(finished->wait_status));
    EXPECT_EQ(listing.content(), "0 1 2 3 ");
  }
}

TEST(InputChildTest, WriteToChildThatExitedIsAnErrorNotADeath) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);

  auto started = InputChild::start(shell("exit 0"), InputChild::Output::kCaptureErrors);
  ASSERT_TRUE(started.ok()) << started.error();
  // Far more than a pipe holds, so the write is still going when the child
  // is gone.
  const Status written = started.value().write_all(std::string(8 << 20, 'k'));
  sigaction(SIGPIPE, &previous, nullptr);

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), io_error_text(EPIPE));
}

TEST(InputChildTest, StartFailureIsTheBareErrorText) {
  auto started = InputChild::start({"kv-no-such-program"}, InputChild::Output::kInherit);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), io_error_text(ENOENT));
}

}  // namespace
}  // namespace tunnel
