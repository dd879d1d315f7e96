#include "tunnel_values/descriptor.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tunnel_values {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A pipe whose write end has `text` in it and is closed when `close_write`.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe pipe_with(std::string_view text, bool close_write = true) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (!write_all(p.write.get(), text).whole) return {};
  if (close_write) p.write.reset();
  return p;
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
  Pipe p = pipe_with("", false);
  ASSERT_TRUE(p.read.valid());
  const int read_fd = p.read.get();
  const int write_fd = p.write.get();
  {
    UniqueFd moved(std::move(p.read));
    EXPECT_FALSE(p.read.valid());
    EXPECT_EQ(moved.get(), read_fd);
  }
  EXPECT_FALSE(is_open(read_fd));

  const int released = p.write.release();
  EXPECT_EQ(released, write_fd);
  EXPECT_FALSE(p.write.valid());
  EXPECT_TRUE(is_open(write_fd));
  UniqueFd held(released);
  held.reset();
  EXPECT_FALSE(is_open(write_fd));
  EXPECT_FALSE(UniqueFd().valid());
}

TEST(WriteAll, WritesEverythingOrTellsTheError) {
  char name[] = "/tmp/descriptor_test.XXXXXX";
  UniqueFd file(::mkstemp(name));
  ASSERT_TRUE(file.valid());
  ::unlink(name);
  const std::string big(3 << 20, 'k');
  const WriteAll written = write_all(file.get(), big);
  EXPECT_TRUE(written.whole);
  EXPECT_EQ(written.error, 0);
  ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
  EXPECT_EQ(read_all(file.get(), big.size() + 1).bytes, big);

  EXPECT_TRUE(write_all(file.get(), "").whole);
  Pipe p = pipe_with("");
  const WriteAll refused = write_all(p.read.get(), "x");
  EXPECT_FALSE(refused.whole);
  EXPECT_EQ(refused.error, EBADF);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(write_all(-1, "x").error, EBADF);
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// Makes every write(2) of the calling thread to `fd` return 0 without
// writing, as a device may; the filter ends with the thread. False when the
// system does not let the thread filter its calls.
bool writes_to_fd_write_nothing(int fd) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fd), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),  // the call returns 0
  };
  sock_fprog program{.len = static_cast<unsigned short>(std::size(code)), .filter = code};
  return kAuditArch != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A write that writes nothing does not count as whole, and there is no
// errno to tell.
TEST(WriteAll, AWriteOfNothingIsNoWholeWrite) {
  Pipe p = pipe_with("", false);
  ASSERT_TRUE(p.write.valid());
  bool filtered = false;
  WriteAll written{.whole = true, .error = -1};
  std::thread([&] {
    filtered = writes_to_fd_write_nothing(p.write.get());
    if (filtered) written = write_all(p.write.get(), "abc");
  }).join();
  if (!filtered) GTEST_SKIP() << "no seccomp filter for a thread here";
  EXPECT_FALSE(written.whole);
  EXPECT_EQ(written.error, 0);
}

// A file holding `text`, read from its start.
UniqueFd file_with(std::string_view text) {
  char name[] = "/tmp/descriptor_test.XXXXXX";
  UniqueFd file(::mkstemp(name));
  if (!file.valid()) return file;
  ::unlink(name);
  if (!write_all(file.get(), text).whole || ::lseek(file.get(), 0, SEEK_SET) != 0) return {};
  return file;
}

// The bound is exact: nothing after it is read from the stream.
TEST(ReadAll, StopsAtTheEndOrTheBound) {
  struct Case {
    std::size_t size;
    std::size_t max;
    std::size_t read;
  };
  const std::vector<Case> cases = {
      {0, 10, 0},
      {3, 10, 3},
      {3, 3, 3},
      {6, 4, 4},
      {3, 0, 0},
      {200000, 199999, 199999},
      {200000, 1 << 20, 200000},
      {65536, 65536, 65536},
  };
  for (const Case& c : cases) {
    std::string text(c.size, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    const UniqueFd file = file_with(text);
    ASSERT_TRUE(file.valid());
    const ReadAll read = read_all(file.get(), c.max);
    EXPECT_EQ(read.error, 0) << c.size << " / " << c.max;
    EXPECT_EQ(read.bytes, text.substr(0, c.read)) << c.size << " / " << c.max;
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(c.read)) << c.size << " / " << c.max;
  }
}

// A descriptor that was never opened fails with EBADF, which the helper
// reads as an empty standard input; what came before a failure is kept.
TEST(ReadAll, FailedReadGivesItsErrnoAndTheBytesBefore) {
  EXPECT_EQ(read_all(-1, 10).error, EBADF);
  EXPECT_EQ(read_all(-1, 10).bytes, "");

  // A non-blocking pipe that is still open fails with EAGAIN after its bytes.
  Pipe p = pipe_with("abc", false);
  ASSERT_EQ(::fcntl(p.read.get(), F_SETFL, O_NONBLOCK), 0);
  const ReadAll read = read_all(p.read.get(), 10);
  EXPECT_EQ(read.error, EAGAIN);
  EXPECT_EQ(read.bytes, "abc");
}

TEST(ReadToEnd, HandsOverPiecesUntilTheEndOrAStop) {
  const std::string text(150000, 'x');
  {
    const UniqueFd file = file_with(text);
    std::string seen;
    const ReadEnd end = read_to_end(file.get(), [&seen](std::string_view piece) {
      seen.append(piece);
      return true;
    });
    EXPECT_TRUE(end.at_end);
    EXPECT_EQ(end.error, 0);
    EXPECT_EQ(seen, text);
  }
  {
    const UniqueFd file = file_with(text);
    int pieces = 0;
    const ReadEnd end = read_to_end(file.get(), [&pieces](std::string_view) { return ++pieces < 2; });
    EXPECT_FALSE(end.at_end);
    EXPECT_EQ(end.error, 0);
    EXPECT_EQ(pieces, 2);
  }
  const ReadEnd failed = read_to_end(-1, [](std::string_view) { return true; });
  EXPECT_FALSE(failed.at_end);
  EXPECT_EQ(failed.error, EBADF);
}

}  // namespace
}  // namespace tunnel_values
