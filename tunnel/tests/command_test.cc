/*
 * Tests the command dispatcher, the argument and environment helpers, and the built helper
 * program. run_command is driven by Fakes, whose lambdas log which action ran, while capture
 * points descriptors 1 and 2 at memory files around the call and reads them back afterwards. The
 * program tests fork and exec the binary that sits next to the test executable. They feed standard
 * input through a pipe, so whatever the helper leaves unread can be drained and compared. Tests
 * that drop privileges or reach validation skip themselves unless run as root, and the fixture
 * skips every program test when the binary is absent.
 */
#include "command.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "environment.h"
#include "tunnel_values/descriptor.h"

namespace tunnel {
namespace {

using tunnel_values::failure;
using tunnel_values::success;

// The exact usage text the program writes to standard error. It is compared byte for byte, so a
// change to the program's wording must be made here too.
const std::string kUsage =
    "usage: kavelstrom-tunnel <command>\n"
    "  up (config JSON on stdin) | down | status\n";

// The rewind is needed because the descriptors were just written through the same file offset;
// without it the read would start at the end and return nothing. SIZE_MAX lifts the reader's byte
// limit.
std::string read_all(int fd) {
  lseek(fd, 0, SEEK_SET);
  return tunnel_values::read_all(fd, SIZE_MAX).bytes;
}

// Also serves as the expected value in the table test, so aggregate initialisation there relies on
// the field order status, out, err.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `body` with standard output and standard error redirected into memory
// files (standard output into `stdout_fd` when one is given).
Outcome capture(const std::function<int()>& body, int stdout_fd = -1) {
  // Flushing before the swap sends output that is already buffered to the real streams instead of
  // into the captured files.
  std::fflush(stdout);
  std::fflush(stderr);
  // These duplicates are what put the real streams back once body returns.
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  // A descriptor passed in by the caller, such as one open on /dev/full, is used as it is. The
  // caller owns it, so it is neither read nor closed here.
  const int out = stdout_fd >= 0 ? stdout_fd : memfd_create("out", MFD_CLOEXEC);
  const int err = memfd_create("err", MFD_CLOEXEC);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  Outcome outcome;
  outcome.status = body();
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  // Only a memory file made here is read back; a caller's descriptor may not be readable at all.
  if (stdout_fd < 0) {
    outcome.out = read_all(out);
    close(out);
  }
  outcome.err = read_all(err);
  close(err);
  return outcome;
}

// Actions that record which one ran.
struct Fakes {
  // Gets one tag per call, so a second call or a call to the wrong action shows up in the
  // comparison.
  std::string ran;
  Status up_result = success();
  Status down_result = success();
  bool link = false;

  // The lambdas capture this, so the returned Actions must not outlive the Fakes; each test keeps
  // both in the same scope. Their order is up, down, status.
  Actions actions() {
    return Actions{[this] {
                     ran += "up;";
                     return up_result;
                   },
                   [this] {
                     ran += "down;";
                     return down_result;
                   },
                   [this] {
                     ran += "status;";
                     return link;
                   }};
  }
};

TEST(RunCommandTest, RunsTheNamedActionAndReportsItsOutcome) {
  struct Case {
    std::string word;
    Status up;
    Status down;
    bool link;
    Outcome expected;
    std::string ran;
  };
  // A failing Status comes out on standard error as "error: " followed by its message, with exit
  // 1. status prints "up" or "down" from the link flag and exits 0 either way.
  const Case cases[] = {
      {"up", success(), success(), false, {0, "", ""}, "up;"},
      {"up", failure("wg_missing"), success(), false, {1, "", "error: wg_missing\n"}, "up;"},
      {"down", success(), success(), false, {0, "", ""}, "down;"},
      {"down",
       success(),
       failure("ip link del dev kavelstrom: busy"),
       false,
       {1, "", "error: ip link del dev kavelstrom: busy\n"},
       "down;"},
      {"status", success(), success(), true, {0, "up\n", ""}, "status;"},
      {"status", success(), success(), false, {0, "down\n", ""}, "status;"},
  };
  for (const Case& c : cases) {
    Fakes fakes;
    fakes.up_result = c.up;
    fakes.down_result = c.down;
    fakes.link = c.link;
    const Actions actions = fakes.actions();
    const Outcome outcome = capture([&] { return run_command(c.word, actions); });
    EXPECT_EQ(outcome.status, c.expected.status) << c.word;
    EXPECT_EQ(outcome.out, c.expected.out) << c.word;
    EXPECT_EQ(outcome.err, c.expected.err) << c.word;
    EXPECT_EQ(fakes.ran, c.ran) << c.word;
  }
}

// /dev/full makes every write fail with ENOSPC, so the status line cannot be written. The run must
// then exit 1 and report the error text rather than succeed.
TEST(RunCommandTest, AnUnwritableStatusLineIsAFailure) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  Fakes fakes;
  const Actions actions = fakes.actions();
  const Outcome outcome = capture([&] { return run_command("status", actions); }, full);
  close(full);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "error: No space left on device (os error 28)\n");
}

// Every action aborts, so a death test that reaches one of them ends by signal and fails its
// exit-code-2 expectation.
Actions actions_that_must_not_run() {
  return Actions{[]() -> Status { std::abort(); }, []() -> Status { std::abort(); }, []() -> bool { std::abort(); }};
}

// Matching is exact: a different case, surrounding spaces, a prefix or a trailing newline all fall
// through to the usage text. EXPECT_EXIT runs each call in a child process because the usage path
// exits; the regex anchors and escapes the whole text.
TEST(RunCommandDeathTest, AnyOtherWordPrintsTheUsageAndExitsWith2) {
  for (const char* word : {"", "UP", "up ", " up", "help", "Status", "statu", "down\n"}) {
    EXPECT_EXIT(run_command(word, actions_that_must_not_run()), testing::ExitedWithCode(2),
                "^usage: kavelstrom-tunnel <command>\n"
                "  up \\(config JSON on stdin\\) \\| down \\| status\n$")
        << "word \"" << word << "\"";
  }
}

// An argv holding only the program name gives the empty word, which run_command treats as unknown.
// Invalid UTF-8 in argv[0] or argv[1] also gives the empty word. The last case shows that argv[2]
// onward is never inspected.
TEST(CommandWordTest, TakesTheFirstArgumentUnlessAnyInPlayIsNotUtf8) {
  struct Case {
    std::vector<const char*> argv;
    std::string word;
  };
  const Case cases[] = {
      {{"kavelstrom-tunnel"}, ""},
      {{"kavelstrom-tunnel", "status", "extra"}, "status"},
      {{"kavelstrom-tunnel", ""}, ""},
      {{"kavelstrom-tunnel", "st\xff"}, ""},
      {{"kavelstrom-tunnel\xc0\xaf", "status"}, ""},
      {{"kavelstrom-tunnel", "status", "\xff"}, "status"},  // later arguments are never read
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_word(static_cast<int>(c.argv.size()), c.argv.data()), c.word) << c.argv.size();
  }
}

// The status text is split on runs of white space within the first line that starts exactly with
// "Uid:". Root means that the third piece is exactly "0". "Uid:" itself is the first piece, so in
// "Uid:\t1000\t0\t1000\t1000" the third piece is 0 and the answer is true. "00" does not count, a
// leading space hides the line, and text that is not UTF-8 anywhere gives false.
TEST(EnvironmentTest, EffectiveUidIsTheThirdPieceOfTheFirstUidLine) {
  struct Case {
    std::string status;
    bool root;
  };
  const Case cases[] = {
      {"Name:\tkavelstrom-tunn\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n", true},
      {"Uid:\t1000\t0\t1000\t1000\n", true},  // setuid: effective 0, real 1000
      {"Uid:\t0\t1000\t0\t0\n", false},
      {"Uid: \t 1000 \xe3\x80\x80\xc2\xa0 0\t0\t0", true},  // any run of white space separates
      {"Uid:\t0\t00\t0\t0\n", false},
      {"Uid:\t0\n", false},
      {"Uid:", false},
      {"Gid:\t0\t0\t0\t0\n", false},
      {"", false},
      {" Uid:\t0\t0\t0\t0\n", false},
      {"Uid:\t1\t1\t1\t1\nUid:\t0\t0\t0\t0\n", false},  // only the first counts
      {"Uid:\t0\t0\t0\t0\nName:\t\xff\n", false},       // not UTF-8 anywhere
      {"Uid:0 0 0 0\n", true},                          // "Uid:0" is the first piece
  };
  for (const Case& c : cases) {
    EXPECT_EQ(effective_uid_is_root(c.status), c.root) << c.status;
  }
  // Checks the live is_root against geteuid as well.
  EXPECT_EQ(is_root(), geteuid() == 0);
}

// set_path overwrites PATH with a fixed list whatever was inherited. The old value is put back so
// that later tests run with it.
TEST(EnvironmentTest, SetPathReplacesPath) {
  const char* before = getenv("PATH");
  const std::string saved = before ? before : "";
  setenv("PATH", "/opt/evil:/usr/bin", 1);
  set_path();
  EXPECT_STREQ(getenv("PATH"), "/usr/sbin:/usr/bin:/sbin:/bin");
  setenv("PATH", saved.c_str(), 1);
}

// -- the built program ---------------------------------------------------------

std::string helper_path() {
  // Builds the path to the program in this test binary's own directory, found through
  // /proc/self/exe. readlink writes no terminator, hence the size minus one and the use of its
  // length n. On failure the empty result makes the fixture's access check skip.
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "kavelstrom-tunnel";
}

// exit_code stays -1 when the child is ended by a signal instead of exiting.
struct HelperRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::string unread_input;
};

// Tests initialise this positionally as {input, as_nobody, stdout_reader_gone}, so the field order
// matters.
struct RunOptions {
  std::string input;
  bool as_nobody = false;
  bool stdout_reader_gone = false;
};

// Runs the helper with `argv` (argv[0] included), standard input a pipe
// holding `input`, and collects what it wrote and what it left unread.
HelperRun run_helper(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  // The whole input is written and the write end closed before the fork, so the helper reads end
  // of input after it. The input must fit in the pipe's buffer, because nothing reads the pipe
  // while this write runs.
  int input[2];
  int output[2] = {-1, -1};
  EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
  EXPECT_EQ(write(input[1], options.input.data(), options.input.size()), static_cast<ssize_t>(options.input.size()));
  close(input[1]);
  int out = -1;
  // A pipe whose read end is already closed makes every write the helper attempts on standard
  // output fail.
  if (options.stdout_reader_gone) {
    EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    close(output[0]);
    out = output[1];
  } else {
    out = memfd_create("out", MFD_CLOEXEC);
  }
  const int err = memfd_create("err", MFD_CLOEXEC);
  const std::string path = helper_path();
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 do not carry O_CLOEXEC, so descriptors 0 to 2 survive execv while
    // the originals are closed by it.
    dup2(input[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // Groups are cleared and the gid is set before the uid, because once setresuid gives up root
    // the process could no longer change either. Exit codes 120 and 121 mark a failed drop or a
    // failed exec, apart from the helper's own 0 to 2.
    if (options.as_nobody &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
      _exit(120);
    }
    execv(path.c_str(), args.data());
    _exit(121);
  }
  HelperRun run;
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  // The output pipe is not read because its read end is already closed.
  if (!options.stdout_reader_gone) run.out = read_all(out);
  run.err = read_all(err);
  char buffer[4096];
  ssize_t n;
  // The write end is closed, so this drains whatever the child did not consume and then stops at
  // end of input; the result shows how much input the helper read.
  while ((n = read(input[0], buffer, sizeof buffer)) > 0) {
    run.unread_input.append(buffer, static_cast<std::size_t>(n));
  }
  close(input[0]);
  close(out);
  close(err);
  return run;
}

class HelperProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    if (access(helper_path().c_str(), X_OK) != 0) GTEST_SKIP() << "kavelstrom-tunnel not built";
  }
};

// A missing word, or a non-UTF-8 argv[0] or argv[1], ends in the usage text, exit 2 and nothing on
// standard output.
TEST_F(HelperProgramTest, WithoutACommandWordOrWithANonUtf8OnePrintsTheUsage) {
  const std::vector<std::vector<std::string>> invocations = {
      {"kavelstrom-tunnel"}, {"kavelstrom-tunnel", "\xff"}, {"\xff", "status"}};
  for (const auto& argv : invocations) {
    const HelperRun run = run_helper(argv);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
}

// The expected word comes from the live /sys/class/net entry, so the test agrees with the
// machine's current state. The unprivileged run needs root to drop to, and it is skipped
// otherwise. In both runs "{}" must remain unread, which shows that status never touches standard
// input.
TEST_F(HelperProgramTest, StatusIgnoresFurtherArgumentsAndNeedsNoRoot) {
  struct stat link = {};
  const std::string expected = stat("/sys/class/net/kavelstrom", &link) == 0 ? "up\n" : "down\n";
  for (bool as_nobody : {false, true}) {
    if (as_nobody && geteuid() != 0) continue;
    const HelperRun run = run_helper({"kavelstrom-tunnel", "status", "extra"}, {"{}", as_nobody, false});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.unread_input, "{}");
  }
}

// The root check comes before any input is read: the whole config stays in the pipe and only the
// root error is reported, even though mtu 1 would also be refused.
TEST_F(HelperProgramTest, UpAndDownRefuseAnUnprivilegedUserWithoutReadingInput) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  for (const char* word : {"up", "down"}) {
    const HelperRun run = run_helper({"kavelstrom-tunnel", word}, {"{\"mtu\":1}", true, false});
    EXPECT_EQ(run.exit_code, 1) << word;
    EXPECT_EQ(run.err, "error: must run as root (pkexec)\n") << word;
    EXPECT_EQ(run.out, "") << word;
    EXPECT_EQ(run.unread_input, "{\"mtu\":1}") << word;
  }
}

// Empty input fails parsing at column 0. A well-formed object whose keys are "x" and "y" passes
// parsing and fails key checking with the short message "bad key".
TEST_F(HelperProgramTest, UpReportsAnInvalidConfigurationBeforeChangingAnything) {
  if (geteuid() != 0) GTEST_SKIP() << "validation runs only as root";
  const HelperRun empty = run_helper({"kavelstrom-tunnel", "up"});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.err, "error: config json: EOF while parsing a value at line 1 column 0\n");

  const HelperRun bad_key = run_helper(
      {"kavelstrom-tunnel", "up"}, {R"({"private_key":"x","address":"10.66.0.2/16","mtu":1280,"peer_public_key":"y",)"
                                    R"("endpoint":"192.0.2.7:51820","allowed_ips":["0.0.0.0/0"],"keepalive":25})"});
  EXPECT_EQ(bad_key.exit_code, 1);
  EXPECT_EQ(bad_key.err, "error: bad key\n");
}

// The helper must report EPIPE and exit 1 rather than be killed by SIGPIPE, which would leave
// exit_code at -1.
TEST_F(HelperProgramTest, AStatusLineIntoAClosedPipeIsAnErrorNotADeath) {
  const HelperRun run = run_helper({"kavelstrom-tunnel", "status"}, {"", false, true});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "error: Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace tunnel
