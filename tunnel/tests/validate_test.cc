/*
 * Tests the helper's path from standard input to a config: read_config_input takes at most
 * kMaxInputBytes from a descriptor and refuses bytes that are not UTF-8, and validate parses that
 * text as JSON. Members builds the JSON text one member at a time, so a test can change or drop a
 * single member and leave the rest valid. memory_file gives read_config_input a seekable
 * descriptor, so a test can check where reading stopped. Refusal cases compare only the start of
 * the message, because the JSON position at its end changes with the text's length.
 */
#include "validate.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace tunnel {
namespace {

// Canonical base64 of 32 bytes each.
const std::string kKey = std::string(43, 'A') + "=";
// 43 base64 characters carry 258 bits, so the last two bits of the final character before '=' must
// be zero for a canonical 32-byte key; 'A' (0) and 'E' (4) both meet this.
const std::string kPeerKey = std::string(42, 'B') + "E=";

// The raw JSON text of each member, in the desktop program's order; an
// empty text leaves the member out.
struct Members {
  std::string private_key = "\"" + kKey + "\"";
  std::string address = R"("10.66.0.2/16")";
  std::string dns = R"("10.66.0.1")";
  std::string mtu = "1280";
  std::string peer_public_key = "\"" + kPeerKey + "\"";
  std::string endpoint = R"("192.0.2.7:51820")";
  std::string allowed_ips = R"(["0.0.0.0/0","::/0"])";
  std::string keepalive = "25";

  // Emits the members in the order of this array and skips any with empty text; since out starts
  // as "{", a comma goes in only once something follows it.
  std::string json() const {
    const std::pair<const char*, const std::string*> members[] = {{"private_key", &private_key},
                                                                  {"address", &address},
                                                                  {"dns", &dns},
                                                                  {"mtu", &mtu},
                                                                  {"peer_public_key", &peer_public_key},
                                                                  {"endpoint", &endpoint},
                                                                  {"allowed_ips", &allowed_ips},
                                                                  {"keepalive", &keepalive}};
    std::string out = "{";
    for (const auto& [key, value] : members) {
      if (value->empty()) continue;
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(key) + "\":" + *value;
    }
    return out + "}";
  }
};

// Absent and null read alike; every check after the reading is
// tunnel_values::validate_config's (tunnel_values/tests).
TEST(ValidateTest, DnsAbsentOrNull) {
  Members members;
  // An empty text leaves "dns" out of the JSON entirely, which covers the absent case before null
  // is tried.
  members.dns = "";
  auto config = validate(members.json());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->dns, std::nullopt);

  members.dns = "null";
  config = validate(members.json());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->dns, std::nullopt);
}

// name labels a failing case, change edits the default Members, and message is the expected start
// of the error.
struct Refusal {
  const char* name;
  std::function<void(Members&)> change;
  std::string message;
};

TEST(ValidateTest, RefusesWithTheFirstFaultInCheckOrder) {
  // The key is bad and mtu is missing, yet the expected error is the missing field, so a JSON
  // shape fault is reported before any key check runs.
  const Refusal cases[] = {
      {"json before keys",
       [](Members& m) {
         m.private_key = R"("bad")";
         m.mtu = "";
       },
       "config json: missing field `mtu` at line 1 column "},
  };
  for (const Refusal& c : cases) {
    Members members;
    c.change(members);
    const auto config = validate(members.json());
    ASSERT_FALSE(config.ok()) << c.name;
    // The JSON position depends on the text's length; the rest is exact.
    EXPECT_EQ(config.error().substr(0, c.message.size()), c.message) << c.name;
  }
}

// A memory file holding `content`, its offset back at the start.
int memory_file(const std::string& content) {
  // A memory file can be seeked, unlike a pipe, so lseek can later report how far the reader went.
  const int fd = memfd_create("input", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // The write leaves the offset at the end; without the rewind the reader would see an empty
  // stream.
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  return fd;
}

TEST(ReadConfigInputTest, StopsAfter65536BytesAndLeavesTheRest) {
  const std::string object = Members().json();
  // Space padding brings the text to exactly kMaxInputBytes, so the trailing garbage starts one
  // byte past the limit.
  const std::string head = object + std::string(kMaxInputBytes - object.size(), ' ');
  const int fd = memory_file(head + " trailing garbage");
  const auto input = read_config_input(fd);
  ASSERT_TRUE(input.ok()) << input.error();
  EXPECT_EQ(*input, head);
  // The offset stops exactly at the limit, so not one byte of the garbage was consumed.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(kMaxInputBytes));
  EXPECT_TRUE(validate(*input).ok());
  close(fd);
}

TEST(ReadConfigInputTest, AnObjectEndingAfterTheLimitFails) {
  const std::string object = Members().json();
  // The closing brace is byte 65537.
  const std::string text = std::string(kMaxInputBytes + 1 - object.size(), ' ') + object;
  const int fd = memory_file(text);
  const auto input = read_config_input(fd);
  ASSERT_TRUE(input.ok()) << input.error();
  const auto config = validate(*input);
  ASSERT_FALSE(config.ok());
  // The reader keeps only bytes 1 to 65536, all spaces and an unclosed object, so the parser
  // reaches its end after column 65536.
  EXPECT_EQ(config.error(), "config json: EOF while parsing an object at line 1 column 65536");
  close(fd);
}

TEST(ReadConfigInputTest, ACutThroughACharacterIsInvalidUtf8) {
  std::string text(kMaxInputBytes - 1, ' ');
  // The text is 65535 spaces, and the two-byte character takes bytes 65536 and 65537, so the limit
  // keeps only its first byte.
  text += "\xc3\xa9";  // U+00E9 across the limit
  const int fd = memory_file(text);
  const auto input = read_config_input(fd);
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.error(), "stream did not contain valid UTF-8");
  close(fd);
}

TEST(ReadConfigInputTest, EmptyAndClosedInputReadAsEmpty) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  close(fds[1]);
  auto input = read_config_input(fds[0]);
  ASSERT_TRUE(input.ok()) << input.error();
  EXPECT_EQ(*input, "");
  close(fds[0]);

  // fds[0] is closed now: reading it fails with EBADF.
  input = read_config_input(fds[0]);
  ASSERT_TRUE(input.ok()) << input.error();
  EXPECT_EQ(*input, "");
  // Empty text reaches the JSON parser and fails there, at column 0.
  EXPECT_EQ(validate(*input).error(), "config json: EOF while parsing a value at line 1 column 0");
}

TEST(ReadConfigInputTest, ReadErrorsAndInvalidBytes) {
  // A read on a directory fails, and the error is worded as the system message followed by its
  // number.
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  auto input = read_config_input(directory);
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.error(), "Is a directory (os error 21)");
  close(directory);

  // Each string fails UTF-8 in a different way; the first puts the bad byte inside an otherwise
  // well-formed JSON object.
  for (const std::string bytes : {"{\"a\":\"\xff\"}", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    const int fd = memory_file(bytes);
    input = read_config_input(fd);
    ASSERT_FALSE(input.ok());
    EXPECT_EQ(input.error(), "stream did not contain valid UTF-8");
    close(fd);
  }
}

TEST(ReadConfigInputTest, RetriesReadsInterruptedBySignals) {
  struct sigaction handler = {};
  // The handler does nothing; it exists so that SIGUSR1 interrupts the read instead of ending the
  // process, which is its default action.
  handler.sa_handler = [](int) {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pthread_t reader = pthread_self();
  // The writer signals the reader five times, 20 ms apart, while it is blocked on the empty pipe,
  // and only then writes and closes, so the result is right only if every EINTR was retried.
  std::thread writer([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(reader, SIGUSR1);
    }
    ASSERT_EQ(write(fds[1], "{}", 2), 2);
    close(fds[1]);
  });
  const auto input = read_config_input(fds[0]);
  writer.join();
  close(fds[0]);
  // The previous SIGUSR1 action is restored before the assertions, so a failing test does not
  // leave the handler behind.
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(input.ok()) << input.error();
  EXPECT_EQ(*input, "{}");
}

}  // namespace
}  // namespace tunnel
