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
#include <vector>

namespace tunnel {
namespace {

namespace tv = tunnel_values;

// Canonical base64 of 32 bytes each.
const std::string kKey = std::string(43, 'A') + "=";
const std::string kPeerKey = std::string(42, 'B') + "E=";
// Valid base64 of 16 bytes.
const std::string kShortKey = std::string(22, 'A') + "==";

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

// `count` distinct IPv4 prefixes, the first one given.
std::vector<std::string> prefixes(int count, const std::string& first = "10.0.0.0/8") {
  std::vector<std::string> out = {first};
  for (int i = 1; i < count; ++i) out.push_back("10." + std::to_string(i) + ".0.0/16");
  return out;
}

std::string json_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) out += (out.size() > 1 ? ",\"" : "\"") + text + "\"";
  return out + "]";
}

tv::IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  tv::IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

TEST(ValidateTest, BuildsTheValidatedConfig) {
  Members members;
  members.private_key = "\" " + kKey + "\\n\"";  // trimmed, escaped line break included
  members.peer_public_key = "\"\\t" + kPeerKey + " \"";
  const auto config = validate(members.json());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->private_key, kKey);
  EXPECT_EQ(config->peer_public_key, kPeerKey);
  EXPECT_EQ(config->address, v4(10, 66, 0, 2));  // the host, not 10.66.0.0
  EXPECT_EQ(config->prefix_len, 16);
  EXPECT_EQ(config->dns, v4(10, 66, 0, 1));
  EXPECT_EQ(config->endpoint.address, v4(192, 0, 2, 7));
  EXPECT_EQ(config->endpoint.port, 51820);
  ASSERT_EQ(config->allowed.size(), 2u);
  EXPECT_EQ(tv::prefix_text(config->allowed[0]), "0.0.0.0/0");
  EXPECT_EQ(tv::prefix_text(config->allowed[1]), "::/0");
  EXPECT_EQ(config->mtu, 1280u);
  EXPECT_EQ(config->keepalive, 25u);
}

TEST(ValidateTest, AddressWithoutLengthAndDnsAbsentOrNull) {
  Members members;
  members.address = R"(" 10.66.0.2 ")";
  members.dns = "";
  auto config = validate(members.json());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->address, v4(10, 66, 0, 2));
  EXPECT_EQ(config->prefix_len, 32);
  EXPECT_EQ(config->dns, std::nullopt);

  members.dns = "null";
  config = validate(members.json());
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->dns, std::nullopt);
}

TEST(ValidateTest, AcceptsSixteenAllowedPrefixesInOrderWithDuplicates) {
  Members members;
  auto texts = prefixes(15);
  texts.push_back("10.9.9.9/8");  // the first one again once its host bits are cleared
  members.allowed_ips = json_list(texts);
  const auto config = validate(members.json());
  ASSERT_TRUE(config.ok()) << config.error();
  ASSERT_EQ(config->allowed.size(), 16u);
  EXPECT_EQ(tv::prefix_text(config->allowed.front()), "10.0.0.0/8");
  EXPECT_EQ(config->allowed.front(), config->allowed.back());
}

struct Clamp {
  std::string mtu;
  std::string keepalive;
  std::uint32_t expected_mtu;
  std::uint16_t expected_keepalive;
};

TEST(ValidateTest, ClampsMtuAndKeepalive) {
  const Clamp cases[] = {
      {"9000", "25", 1420, 25},   {"0", "0", 1280, 0},        {"576", "65535", 1280, 600},
      {"1300", "600", 1300, 600}, {"1420", "601", 1420, 600}, {"4294967295", "1", 1420, 1},
  };
  for (const Clamp& c : cases) {
    Members members;
    members.mtu = c.mtu;
    members.keepalive = c.keepalive;
    const auto config = validate(members.json());
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->mtu, c.expected_mtu) << "mtu " << c.mtu;
    EXPECT_EQ(config->keepalive, c.expected_keepalive) << "keepalive " << c.keepalive;
  }
}

struct Refusal {
  const char* name;
  std::function<void(Members&)> change;
  std::string message;
};

TEST(ValidateTest, RefusesWithTheFirstFaultInCheckOrder) {
  const Refusal cases[] = {
      {"json before keys",
       [](Members& m) {
         m.private_key = R"("bad")";
         m.mtu = "";
       },
       "config json: missing field `mtu` at line 1 column "},
      {"private key checked first",
       [](Members& m) {
         m.private_key = "\"" + kShortKey + "\"";
         m.peer_public_key = R"("not base64!")";
       },
       "bad key length"},
      {"peer key", [](Members& m) { m.peer_public_key = R"("not base64!")"; }, "bad key"},
      {"key before address",
       [](Members& m) {
         m.peer_public_key = R"("")";
         m.address = R"("x")";
       },
       "bad key length"},
      {"address syntax", [](Members& m) { m.address = R"("x/8")"; }, "bad address x"},
      {"address family", [](Members& m) { m.address = R"("fd00::2/64")"; }, "address must be IPv4"},
      {"address length", [](Members& m) { m.address = R"("10.66.0.2/7")"; }, "address prefix too short"},
      {"address too long", [](Members& m) { m.address = R"("10.66.0.2/33")"; }, "prefix /33 too long"},
      {"address before dns",
       [](Members& m) {
         m.address = R"("10.66.0.2/7")";
         m.dns = R"("")";
       },
       "address prefix too short"},
      {"empty dns", [](Members& m) { m.dns = R"("")"; }, "bad dns"},
      {"blank dns", [](Members& m) { m.dns = R"(" ")"; }, "bad dns"},
      {"dns before endpoint",
       [](Members& m) {
         m.dns = R"("10.66.0.1:53")";
         m.endpoint = R"("gateway:51820")";
       },
       "bad dns"},
      {"endpoint host name", [](Members& m) { m.endpoint = R"("gateway:51820")"; }, "endpoint must be ip:port"},
      {"endpoint port 0", [](Members& m) { m.endpoint = R"("192.0.2.7:0")"; }, "bad endpoint port"},
      {"port before count",
       [](Members& m) {
         m.endpoint = R"("192.0.2.7:0")";
         m.allowed_ips = "[]";
       },
       "bad endpoint port"},
      {"no prefixes", [](Members& m) { m.allowed_ips = "[]"; }, "allowed_ips: 1..16 entries"},
      {"17 prefixes", [](Members& m) { m.allowed_ips = json_list(prefixes(17)); }, "allowed_ips: 1..16 entries"},
      {"count before entries", [](Members& m) { m.allowed_ips = json_list(prefixes(17, "bad")); },
       "allowed_ips: 1..16 entries"},
      {"first bad prefix", [](Members& m) { m.allowed_ips = R"(["10.0.0.0/8","bad","also bad"])"; }, "bad address bad"},
  };
  for (const Refusal& c : cases) {
    Members members;
    c.change(members);
    const auto config = validate(members.json());
    ASSERT_FALSE(config.ok()) << c.name;
    // The JSON position depends on the text's length; the rest is exact.
    EXPECT_EQ(config.error().substr(0, c.message.size()), c.message) << c.name;
    if (c.message.find("config json") == std::string::npos) {
      EXPECT_EQ(config.error(), c.message) << c.name;
    }
  }
}

// A memory file holding `content`, its offset back at the start.
int memory_file(const std::string& content) {
  const int fd = memfd_create("input", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
  return fd;
}

TEST(ReadConfigInputTest, StopsAfter65536BytesAndLeavesTheRest) {
  const std::string object = Members().json();
  const std::string head = object + std::string(kMaxInputBytes - object.size(), ' ');
  const int fd = memory_file(head + " trailing garbage");
  const auto input = read_config_input(fd);
  ASSERT_TRUE(input.ok()) << input.error();
  EXPECT_EQ(*input, head);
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
  EXPECT_EQ(config.error(), "config json: EOF while parsing an object at line 1 column 65536");
  close(fd);
}

TEST(ReadConfigInputTest, ACutThroughACharacterIsInvalidUtf8) {
  std::string text(kMaxInputBytes - 1, ' ');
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
  EXPECT_EQ(validate(*input).error(), "config json: EOF while parsing a value at line 1 column 0");
}

TEST(ReadConfigInputTest, ReadErrorsAndInvalidBytes) {
  const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  auto input = read_config_input(directory);
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.error(), "Is a directory (os error 21)");
  close(directory);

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
  handler.sa_handler = [](int) {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  struct sigaction previous = {};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pthread_t reader = pthread_self();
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
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(input.ok()) << input.error();
  EXPECT_EQ(*input, "{}");
}

}  // namespace
}  // namespace tunnel
