/*
 * Tests the session file from both sides: the exact text that session_json writes and the rules by
 * which parse_session accepts or refuses a text, then save_session and load_session on a real
 * directory chosen through XDG_DATA_HOME. The fsync and rename defined here replace the C
 * library's for the whole binary and append each step to a shared log, so one test can check the
 * order of a save's disk steps. SessionFileTest gives each file test a fresh directory and puts
 * the environment back afterwards; the DataDir test changes XDG_DATA_HOME and HOME itself and
 * restores them at its end.
 */
#include "session.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "app.h"
#include "fake_shell.h"

// This binary's own fsync and rename (they take precedence over the C
// library's) record the order of a save's steps on the disk: what was
// flushed, how big it was then, and what was renamed.
namespace {
// Guards disk_log, since a save may call fsync or rename from any thread that uses this binary's
// overrides.
std::mutex disk_log_mutex;
std::vector<std::string> disk_log;

// Takes the step by value and moves it into the log under the lock; the log only grows until a
// test clears it.
void log_disk_step(std::string step) {
  std::lock_guard lock(disk_log_mutex);
  disk_log.push_back(std::move(step));
}
}  // namespace

// Logs the path the descriptor resolves to through /proc, so the logged path is the canonical one,
// not the one the caller opened.
extern "C" int fsync(int fd) {
  char target[PATH_MAX] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  // Leaves room for a terminating zero; on failure n is -1 and the logged path becomes empty.
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  struct stat info {};
  // If fstat fails, info stays zeroed, S_ISREG is false and no size is logged; a directory
  // likewise logs no size.
  long long size = fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
  log_disk_step("fsync " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) +
                (S_ISREG(info.st_mode) ? " " + std::to_string(size) : std::string()));
  // Calls the kernel directly, because calling fsync by name here would reach this same function
  // again.
  return static_cast<int>(syscall(SYS_fsync, fd));
}

// Logs the two paths exactly as the caller passed them, unlike fsync, so they are not
// canonicalised.
extern "C" int rename(const char* from, const char* to) {
  log_disk_step(std::string("rename ") + from + " " + to);
  using Rename = int (*)(const char*, const char*);
  // The next definition after this binary's, i.e. the C library's rename, is looked up once and
  // kept in a static.
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace kv {
namespace {

namespace fs = std::filesystem;

// A device with every field set, dns included; tests reset dns to get the form without it.
Device full_device() {
  return Device{"17", "cHJpdmF0ZQ==", "198.51.100.2/32", "198.51.100.53", "cGVlcg==", "gw.example:51820"};
}

// Every key is always written, with null for an absent value, in the order token, email, device;
// inside device dns is written as null too.
TEST(SessionJson, WritesTheExactCompactForm) {
  EXPECT_EQ(session_json(Session{}), R"({"token":null,"email":null,"device":null})");
  Session signed_in{"tok", "a@b.c", std::nullopt};
  EXPECT_EQ(session_json(signed_in), R"({"token":"tok","email":"a@b.c","device":null})");
  Device device = full_device();
  device.dns.reset();
  EXPECT_EQ(session_json(Session{"t", std::nullopt, device}),
            R"({"token":"t","email":null,"device":{"id":"17","private_key":"cHJpdmF0ZQ==",)"
            R"("address":"198.51.100.2/32","dns":null,"peer_public_key":"cGVlcg==","endpoint":"gw.example:51820"}})");
  // Quotation mark, backslash and control characters escaped; other text as UTF-8.
  EXPECT_EQ(session_json(Session{"q\"\\\x1f\x7f", "بريد", std::nullopt}),
            "{\"token\":\"q\\\"\\\\\\u001f\x7f\",\"email\":\"بريد\",\"device\":null}");
}

// One row of the reading table: name labels a failure and expected is compared as a whole with the
// result of parse_session.
struct LoadCase {
  const char* name;
  std::string text;
  std::optional<Session> expected;  // absent: the file is refused
};

// Duplicate keys are refused even when unknown, the array forms must have exactly three and six
// members, and only white space may surround the single value; an escaped NUL is kept inside a
// string, a raw NUL after the value is refused.
TEST(ParseSession, ReadingRules) {
  const std::string device_object =
      R"({"id":"17","private_key":"cHJpdmF0ZQ==","address":"198.51.100.2/32","dns":"198.51.100.53",)"
      R"("peer_public_key":"cGVlcg==","endpoint":"gw.example:51820"})";
  Device no_dns = full_device();
  no_dns.dns.reset();
  const std::vector<LoadCase> cases = {
      {"written form", R"({"token":"t","email":"e","device":)" + device_object + "}", Session{"t", "e", full_device()}},
      {"keys in any order", R"({"device":null,"email":"e","token":"t"})", Session{"t", "e", std::nullopt}},
      {"missing keys are absent", R"({"email":"e"})", Session{std::nullopt, "e", std::nullopt}},
      {"empty object", "{}", Session{}},
      {"empty token counts", R"({"token":""})", Session{"", std::nullopt, std::nullopt}},
      {"unknown key skipped", R"({"token":"t","extra":{"a":[1,2,{"b":null}],"a":2}})",
       Session{"t", std::nullopt, std::nullopt}},
      {"white space around", " \t\r\n{\"token\":\"t\"}\n ", Session{"t", std::nullopt, std::nullopt}},
      {"array form", R"(["t",null,null])", Session{"t", std::nullopt, std::nullopt}},
      {"array device", R"([null,"e",["1","k","a",null,"p","h:1"]])",
       Session{std::nullopt, "e", Device{"1", "k", "a", std::nullopt, "p", "h:1"}}},
      {"device without dns key",
       R"({"token":"t","device":{"id":"17","private_key":"cHJpdmF0ZQ==","address":"198.51.100.2/32",)"
       R"("peer_public_key":"cGVlcg==","endpoint":"gw.example:51820","x":1}})",
       Session{"t", std::nullopt, no_dns}},
      {"short array", R"(["t",null])", std::nullopt},
      {"long array", R"(["t",null,null,null])", std::nullopt},
      {"token twice", R"({"token":"a","token":"b"})", std::nullopt},
      {"unknown key twice", R"({"token":"t","x":1,"x":1})", std::nullopt},
      {"unknown device key twice",
       R"({"token":"t","device":{"id":"1","private_key":"k","address":"a","peer_public_key":"p",)"
       R"("endpoint":"e","x":1,"x":1}})",
       std::nullopt},
      {"device key twice",
       R"({"token":"t","device":{"id":"1","id":"2","private_key":"k","address":"a","peer_public_key":"p",)"
       R"("endpoint":"e"}})",
       std::nullopt},
      {"device key twice in array form", R"(["t",null,{"id":"1","id":"1"}])", std::nullopt},
      {"device without endpoint",
       R"({"token":"t","device":{"id":"1","private_key":"k","address":"a","peer_public_key":"p"}})", std::nullopt},
      {"device with numeric id",
       R"({"token":"t","device":{"id":1,"private_key":"k","address":"a","peer_public_key":"p","endpoint":"e"}})",
       std::nullopt},
      {"device array of five", R"(["t",null,["1","k","a",null,"p"]])", std::nullopt},
      {"token not text", R"({"token":5})", std::nullopt},
      {"device not object", R"({"token":"t","device":"x"})", std::nullopt},
      {"top level string", R"("t")", std::nullopt},
      {"top level null", "null", std::nullopt},
      {"empty file", "", std::nullopt},
      {"only white space", " \n\t", std::nullopt},
      {"trailing bytes", R"({"token":"t"}x)", std::nullopt},
      {"two values", R"({"token":"t"} {})", std::nullopt},
      {"unfinished object", R"({"token":"t")", std::nullopt},
      {"invalid UTF-8 in a string", "{\"token\":\"\xff\"}", std::nullopt},
      {"invalid UTF-8 in a skipped key", "{\"\xc3\x28\":1,\"token\":\"t\"}", std::nullopt},
      {"lone surrogate escape", R"({"token":"\ud800"})", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{\"token\":\"t\"}", std::nullopt},
      {"NUL byte after the value", std::string("{\"token\":\"t\"}\0", 14), std::nullopt},
      {"NUL byte then more", std::string("{\"token\":\"t\"}\0{\"x\"", 18), std::nullopt},
      {"escaped NUL in a string", R"({"token":"a\u0000b"})",
       Session{std::string("a\0b", 3), std::nullopt, std::nullopt}},
      {"comment", R"({"token":"t"} // x)", std::nullopt},
  };
  // Each row is checked on its own, so one failing row does not hide the rest.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_session(c.text), c.expected) << c.name;
  }
}

// Round trip over edge values: empty strings, control characters, a quoted newline, non-ASCII text
// and a bracketed IPv6 endpoint.
TEST(ParseSession, ReadsBackWhatIsWritten) {
  const std::vector<Session> sessions = {
      Session{},
      Session{"t", std::nullopt, std::nullopt},
      Session{std::nullopt, "e\n\"x\"", full_device()},
      Session{"", "", Device{"", "", "", "", "", ""}},
      Session{"\x01\x1f\\/", "ü", Device{"id", "k", "a", std::nullopt, "p", "[2001:db8::1]:51820"}},
  };
  // On failure the message shows the written text, so the side that is wrong can be seen.
  for (const auto& session : sessions) {
    EXPECT_EQ(parse_session(session_json(session)), session) << session_json(session);
  }
}

// Points XDG_DATA_HOME at a fresh directory for the test and restores it.
class SessionFileTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the six X's in place and makes the directory with owner-only access.
  void SetUp() override {
    char pattern[] = "/tmp/kv-session-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Remembers whether XDG_DATA_HOME was set at all, so TearDown can unset it rather than set it
    // to an empty string.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_xdg_ = old;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (old_xdg_) {
      setenv("XDG_DATA_HOME", old_xdg_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    // Uses the error_code overload so a failed cleanup cannot throw in TearDown; the error is
    // ignored.
    fs::remove_all(root_, ignored_);
  }

  // Where save_session is expected to write, checked against session_path in the first file test.
  fs::path dir() const { return root_ / "kavelstrom"; }
  static std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  // Truncates or creates the file and writes the bytes as given, with no newline added.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path root_;
  std::optional<std::string> old_xdg_;
  std::error_code ignored_;
};

TEST_F(SessionFileTest, SaveWritesCompleteFileWithMode0600AndLoadReadsIt) {
  Session session{"tok", "a@b.c", full_device()};
  save_session(session);

  EXPECT_EQ(session_path(), dir() / "session.json");
  EXPECT_EQ(read(session_path()), session_json(session));
  // The temporary name must be gone after a successful save.
  EXPECT_FALSE(fs::exists(dir() / "session.tmp"));
  struct stat info {};
  ASSERT_EQ(stat(session_path().c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits, so only the permission bits, including setuid,
  // setgid and sticky, are compared.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(load_session(), session);

  // A second save replaces the file as a whole.
  Session shorter{"t2", std::nullopt, std::nullopt};
  save_session(shorter);
  EXPECT_EQ(read(session_path()), session_json(shorter));
  EXPECT_EQ(load_session(), shorter);
}

// A rename of unflushed data can leave an empty "session.json" after a crash
// and lose the device's private key: the whole text is on the disk first.
TEST_F(SessionFileTest, SaveFlushesTheCompleteTextBeforeTheRename) {
  // The log is cleared under the lock so that only this save's steps are compared.
  Session session{"tok", "a@b.c", full_device()};
  {
    std::lock_guard lock(disk_log_mutex);
    disk_log.clear();
  }
  save_session(session);
  std::vector<std::string> steps;
  {
    std::lock_guard lock(disk_log_mutex);
    steps = disk_log;
  }
  // Canonical because fsync logs the path resolved through /proc, while rename logs the path as
  // given; /tmp itself may be a link.
  const fs::path real_dir = fs::canonical(dir());
  // The temporary file is flushed at its full final size, then renamed, then the directory is
  // flushed so the rename itself persists.
  const std::vector<std::string> expected = {
      "fsync " + (real_dir / "session.tmp").string() + " " + std::to_string(session_json(session).size()),
      "rename " + (dir() / "session.tmp").string() + " " + (dir() / "session.json").string(),
      "fsync " + real_dir.string(),
  };
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(read(session_path()), session_json(session));
}

// A token alone keeps the file; an e-mail alone with no token or device deletes it, and a missing
// file loads as an empty session.
TEST_F(SessionFileTest, NeitherTokenNorDeviceRemovesTheFile) {
  save_session(Session{"t", std::nullopt, std::nullopt});
  ASSERT_TRUE(fs::exists(session_path()));
  save_session(Session{std::nullopt, "only@mail", std::nullopt});
  EXPECT_FALSE(fs::exists(session_path()));
  EXPECT_EQ(load_session(), Session{});

  // A device alone is kept.
  save_session(Session{std::nullopt, std::nullopt, full_device()});
  EXPECT_EQ(load_session(), (Session{std::nullopt, std::nullopt, full_device()}));
}

// A leftover read-only temporary file must not stop the save, and no temporary file may remain
// afterwards.
TEST_F(SessionFileTest, StaleTemporaryFileDoesNotBlockTheSave) {
  fs::create_directories(dir());
  write(dir() / "session.tmp", "half a sess");
  fs::permissions(dir() / "session.tmp", fs::perms::owner_read);
  Session session{"t", std::nullopt, std::nullopt};
  save_session(session);
  EXPECT_EQ(read(session_path()), session_json(session));
  EXPECT_FALSE(fs::exists(dir() / "session.tmp"));
}

TEST_F(SessionFileTest, FailedSaveLeavesTheOldFile) {
  Session old{"old", std::nullopt, std::nullopt};
  save_session(old);
  // A temporary name that cannot be removed or created makes the save fail.
  fs::create_directories(dir() / "session.tmp" / "x");
  save_session(Session{"new", std::nullopt, std::nullopt});
  EXPECT_EQ(read(session_path()), session_json(old));
}

// The service chooses the e-mail address. One too long for the file that
// the next start reads must not cost the token and the device: what is
// written is read back, and a text over the bound leaves the old file.
TEST_F(SessionFileTest, SessionTooLongToReadBackLeavesTheOldFile) {
  // Shows that an oversized save is refused before the good file is replaced, keeping token and
  // device.
  const Session good{"tok", "a@b.c", full_device()};
  save_session(good);
  save_session(Session{"tok", std::string(70000, 'a') + "@b.c", full_device()});
  EXPECT_TRUE(read(session_path()) == session_json(good)) << "the file was replaced";
  EXPECT_EQ(load_session(), good);

  // The bound is the reader's, to the byte.
  Session at_bound{"tok", "", full_device()};
  // Sizes the e-mail so the written text is exactly the bound: with the empty-email text L bytes
  // long, it adds kMaxSessionBytes − L letters, each one byte, since 'a' needs no escaping.
  at_bound.email = std::string(kMaxSessionBytes - session_json(at_bound).size(), 'a');
  ASSERT_EQ(session_json(at_bound).size(), kMaxSessionBytes);
  save_session(at_bound);
  EXPECT_EQ(load_session(), at_bound);
  Session over = at_bound;
  // One more byte puts the text over the bound, so this save must leave the at_bound file in
  // place.
  over.email->push_back('a');
  save_session(over);
  EXPECT_TRUE(load_session() == at_bound) << "the file was replaced";
  EXPECT_FALSE(fs::exists(dir() / "session.tmp"));
}

// A file that grew past the bound on disk (white space after a good text) is
// refused as a whole, not read in part.
TEST_F(SessionFileTest, FileOverTheBoundLoadsEmpty) {
  const Session good{"tok", "a@b.c", full_device()};
  fs::create_directories(dir());
  const std::string text = session_json(good);
  // Padding with spaces to exactly the bound still loads, since white space around the value is
  // allowed.
  write(session_path(), text + std::string(kMaxSessionBytes - text.size(), ' '));
  EXPECT_EQ(load_session(), good);
  // One byte more is refused as a whole, even though the JSON at its start is complete.
  write(session_path(), text + std::string(kMaxSessionBytes - text.size() + 1, ' '));
  EXPECT_EQ(load_session(), Session{});
}

// First with no directory at all, then with a truncated file that must load as empty and stay
// unchanged.
TEST_F(SessionFileTest, DamagedOrMissingFileLoadsEmptyAndStaysOnDisk) {
  EXPECT_EQ(load_session(), Session{});
  fs::create_directories(dir());
  write(session_path(), R"({"token":"t","email":)");
  EXPECT_EQ(load_session(), Session{});
  EXPECT_EQ(read(session_path()), R"({"token":"t","email":)");
}

// Start-up reads the file before anything else exists: a file that cannot
// be read signs the user out quietly, and whatever stands there stays. Every
// case fails for root too (the tests run as root in CI), and none may block
// or read without end.
TEST_F(SessionFileTest, UnreadableFileLoadsEmptyAndIsLeftAlone) {
  fs::create_directories(dir());
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  // Each case puts something other than a readable regular file at the session path.
  const Case cases[] = {
      {"a directory in its place (EISDIR)", [&] { fs::create_directories(session_path() / "kept"); }},
      // Reading this process's memory from address 0, which is never mapped.
      {"a read that fails (EIO)", [&] { fs::create_symlink("/proc/self/mem", session_path()); }},
      {"a FIFO nobody writes to", [&] { ASSERT_EQ(::mkfifo(session_path().c_str(), 0600), 0); }},
      {"a device without end", [&] { fs::create_symlink("/dev/zero", session_path()); }},
      {"a file far larger than any session",
       [&] { write(session_path(), R"({"token":"t","email":")" + std::string(1 << 20, 'a') + R"("})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes whatever the previous case left there; remove_all does not follow a symlink.
    fs::remove_all(session_path());
    c.make();
    // symlink_status looks at the link itself, so the check sees whether load_session replaced or
    // removed what stood there.
    const fs::file_status before = fs::symlink_status(session_path());
    EXPECT_EQ(load_session(), Session{});
    EXPECT_EQ(fs::symlink_status(session_path()).type(), before.type());
  }
}

// An empty XDG_DATA_HOME gives a bare relative path without falling back to HOME, and a relative
// value is used as it is.
TEST(DataDir, FollowsXdgDataHomeThenHome) {
  std::optional<std::string> xdg, home;
  if (const char* v = std::getenv("XDG_DATA_HOME")) xdg = v;
  if (const char* v = std::getenv("HOME")) home = v;

  setenv("XDG_DATA_HOME", "/x/data", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(data_dir(), fs::path("/x/data/kavelstrom"));
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(data_dir(), fs::path("kavelstrom"));
  setenv("XDG_DATA_HOME", "rel", 1);
  EXPECT_EQ(session_path(), fs::path("rel/kavelstrom/session.json"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_dir(), fs::path("/home/u/.local/share/kavelstrom"));
  // With neither variable set the path is relative to the working directory.
  unsetenv("HOME");
  EXPECT_EQ(data_dir(), fs::path("kavelstrom"));

  // Restores only variables that were set before; those that were not stay unset, as they were.
  if (xdg) setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  if (home) setenv("HOME", home->c_str(), 1);
}

// session_credentials needs both a token and a device, and it reflects changes made through
// with_session.
TEST(SessionAccessors, CopyTokenAndCredentials) {
  testing::FakeShell shell;
  Runtime runtime(1, 1);
  App app(shell, runtime, Session{"t", "e", std::nullopt});
  EXPECT_EQ(session_token(app), "t");
  EXPECT_FALSE(session_credentials(app));

  // with_session changes the session held by the App, and the accessors read that same session.
  app.with_session([](Session& s) { s.device = full_device(); });
  auto credentials = session_credentials(app);
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->token, "t");
  EXPECT_EQ(credentials->device_id, "17");

  app.with_session([](Session& s) { s.token.reset(); });
  EXPECT_FALSE(session_token(app));
  EXPECT_FALSE(session_credentials(app));
}

}  // namespace
}  // namespace kv
