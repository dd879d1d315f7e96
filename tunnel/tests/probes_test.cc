/*
 * Tests the system probes against files built in temporary directories: which searches PATH,
 * path_exists and links_differ look at paths and symbolic links, ipv6_on reads an inet6 file and a
 * conf tree, and write_flag writes one character. TempDir and ScopedPath give each test its own
 * directory and PATH and undo both when it ends, so the tests do not depend on each other or on
 * their order.
 */
#include "probes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io_error.h"

namespace tunnel {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place. On failure path_ stays empty and the later file operations
// fail. remove_all reports through an error code, so the destructor never throws.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/kv-probes-test-XXXXXX";
    path_ = ::mkdtemp(name) != nullptr ? name : "";
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Permissions are set after the write, so a file can be made read-only and still be given its
// content.
void write_file(const std::string& path, const std::string& content, fs::perms perms) {
  std::ofstream(path) << content;
  fs::permissions(path, perms);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets PATH for one test and puts the old value back.
class ScopedPath {
 public:
  // nullopt unsets PATH for the test. When PATH was unset before, old_ stays empty and the
  // destructor unsets it again.
  explicit ScopedPath(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    if (value) ::setenv("PATH", value->c_str(), 1);
    else ::unsetenv("PATH");
  }
  ~ScopedPath() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

// which accepts a regular file whether or not it has an execute bit, and it follows links to one.
// A directory, a link to a directory, a dangling link and a missing name are not found. A
// nonexistent directory and an empty piece in PATH do not stop the search, and a trailing "/" on
// the last directory still matches. An unset or empty PATH finds nothing.
TEST(WhichTest, FindsRegularFilesThroughPath) {
  TempDir first;
  TempDir second;
  write_file(first / "plain", "", fs::perms::owner_read);  // no execute bit
  write_file(second / "tool", "", fs::perms::owner_all);
  fs::create_directory(first / "folder");
  fs::create_symlink(second / "tool", first / "linked");
  fs::create_symlink(second / "gone", first / "dangling");
  fs::create_symlink(first / "folder", first / "linked_folder");

  const std::string path = "/kv-no-such-dir:" + first.path().string() + "::" + second.path().string() + "/";
  struct Case {
    std::optional<std::string> path;
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {path, "plain", true},
      {path, "tool", true},  // in the last directory, written with a "/"
      {path, "linked", true},
      {path, "folder", false},
      {path, "linked_folder", false},
      {path, "dangling", false},
      {path, "missing", false},
      {std::nullopt, "plain", false},
      {"", "plain", false},
      // PATH that is not UTF-8 counts as empty, even where a piece would match.
      {first.path().string() + ":\xFF", "plain", false},
  };
  for (const Case& c : cases) {
    const ScopedPath scoped(c.path);
    EXPECT_EQ(which(c.name), c.found) << c.name << " in " << c.path.value_or("(unset)");
  }
}

// A dangling link counts as missing because links are followed; a directory counts as existing.
TEST(ProbesTest, PathExistsFollowsLinks) {
  TempDir dir;
  write_file(dir / "file", "", fs::perms::owner_read);
  fs::create_symlink(dir / "file", dir / "good");
  fs::create_symlink(dir / "nothing", dir / "dangling");
  EXPECT_TRUE(path_exists((dir / "file").c_str()));
  EXPECT_TRUE(path_exists((dir / "good").c_str()));
  EXPECT_TRUE(path_exists(dir.path().c_str()));
  EXPECT_FALSE(path_exists((dir / "dangling").c_str()));
  EXPECT_FALSE(path_exists((dir / "missing").c_str()));
}

// links_differ returns false only when both paths are symbolic links that can be read and whose
// targets are equal as paths: "x//y/" equals "x/y". A missing path on either side, or one that is
// not a link, counts as different.
TEST(ProbesTest, LinksDifferUnlessBothReadAndEqual) {
  TempDir dir;
  const auto link = [&dir](const std::string& name, const std::string& target) {
    fs::create_symlink(target, dir / name);
    return dir / name;
  };
  const std::string a = link("a", "net:[4026531840]");
  const std::string same = link("same", "net:[4026531840]");
  const std::string other = link("other", "net:[4026532200]");
  const std::string slashes = link("slashes", "x//y/");
  const std::string plain = link("plain", "x/y");
  write_file(dir / "file", "", fs::perms::owner_read);

  struct Case {
    std::string first;
    std::string second;
    bool differ;
  };
  const Case cases[] = {
      {a, same, false},           {a, other, true},
      {slashes, plain, false},  // compared as paths, not as bytes
      {a, dir / "missing", true}, {dir / "missing", a, true},
      {a, dir / "file", true},  // not a link
  };
  for (const Case& c : cases) {
    EXPECT_EQ(links_differ(c.first.c_str(), c.second.c_str()), c.differ) << c.first << " " << c.second;
  }
}

// IPv6 counts as off only when the inet6 file exists, "default" reads as a non-zero number, and so
// does every link other than lo, the tunnel's own link and "all". A setting that is zero, empty,
// non-numeric, missing or unreadable counts as on, so a single such link turns the answer on.
// Without the inet6 file the answer is off, whatever the conf tree holds.
TEST(ProbesTest, Ipv6OnUnlessSwitchedOffForEveryOtherLink) {
  TempDir dir;
  const std::string inet6 = dir / "if_inet6";
  write_file(inet6, "", fs::perms::owner_read);
  // A conf directory with one entry per link: its name and the text of its
  // disable_ipv6, "(none)" for no such file, "(folder)" for a directory.
  int made = 0;
  // made gives each call a fresh directory, so the rows never share a tree.
  const auto conf = [&](const std::vector<std::pair<std::string, std::string>>& links) {
    std::string path = dir / ("conf" + std::to_string(made++));
    fs::create_directory(path);
    for (const auto& [name, value] : links) {
      const std::string setting = path + "/" + name + "/disable_ipv6";
      fs::create_directory(path + "/" + name);
      if (value == "(folder)") fs::create_directory(setting);
      else if (value != "(none)") write_file(setting, value, fs::perms::owner_read);
    }
    return path;
  };
  // Off everywhere but for the one link, whose setting each row chooses.
  const auto eth0 = [&](const std::string& value) {
    return conf({{"all", "1\n"}, {"default", "1\n"}, {"lo", "1\n"}, {"eth0", value}});
  };
  // Here eth0 is a plain file instead of a directory, so its disable_ipv6 cannot be opened and the
  // link counts as on.
  const std::string entry_is_file = conf({{"default", "1\n"}});
  write_file(entry_is_file + "/eth0", "1\n", fs::perms::owner_read);

  struct Case {
    std::string inet6;
    std::string conf;
    bool on;
  };
  const Case cases[] = {
      {inet6, eth0("1\n"), false},
      {inet6, eth0("1"), false},
      {inet6, eth0("10\n"), false},  // every number but 0 is off
      {inet6, eth0("-1\n"), false},
      {inet6, eth0("0\n"), true},
      {inet6, eth0("00\n"), true},
      {inet6, eth0("yes\n"), true},
      {inet6, eth0(""), true},
      {inet6, eth0("(none)"), true},
      {inet6, eth0("(folder)"), true},  // opens, but cannot be read
      {inet6, entry_is_file, true},
      // Loopback and the tunnel's own link do not count, nor does "all".
      {inet6, conf({{"all", "0\n"}, {"default", "1\n"}, {"lo", "0\n"}, {"kavelstrom", "0\n"}, {"eth0", "1\n"}}), false},
      {inet6, conf({{"default", "1\n"}}), false},
      // Off for new links only: the one link left on still carries IPv6.
      {inet6, conf({{"default", "1\n"}, {"eth0", "1\n"}, {"wlan0", "0\n"}}), true},
      // Off for every link of the moment, not for the next one.
      {inet6, conf({{"default", "0\n"}, {"eth0", "1\n"}}), true},
      {inet6, conf({{"default", "(none)"}, {"eth0", "1\n"}}), true},
      {inet6, conf({{"eth0", "1\n"}}), true},
      {inet6, dir / "no_conf", true},
      {dir / "no_inet6", eth0("0\n"), false},
      {dir / "no_inet6", dir / "no_conf", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ipv6_on(c.inet6.c_str(), c.conf.c_str()), c.on) << c.inet6 << " " << c.conf;
  }
}

// write_flag leaves exactly one byte, truncating what was there, so "0000\n" becomes "1".
TEST(ProbesTest, WriteFlagCreatesOrTruncates) {
  TempDir dir;
  const std::string existing = dir / "existing";
  write_file(existing, "0000\n", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_flag(existing.c_str(), '1').ok());
  EXPECT_EQ(read_file(existing), "1");

  const std::string created = dir / "created";
  // Clearing the umask lets the file keep its full creation mode, 0666, so that mode can be
  // checked.
  const mode_t old_mask = ::umask(0);
  const Status made = write_flag(created.c_str(), '1');
  ::umask(old_mask);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(read_file(created), "1");
  struct stat status;
  ASSERT_EQ(::stat(created.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0666u);

  // A missing parent directory fails with the ENOENT text.
  const Status missing_dir = write_flag((dir / "no/such").c_str(), '1');
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(), io_error_text(ENOENT));
}

}  // namespace
}  // namespace tunnel
