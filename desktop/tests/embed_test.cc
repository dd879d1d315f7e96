#include "embedded_files.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app_config.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

TEST(EmbeddedFiles, TableHoldsEveryPageFileAndEachDecompressesToItsSource) {
  std::map<std::string, std::string> sources;
  const fs::path root = KV_UI_DIR;
  if (fs::is_directory(root)) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      sources["/" + fs::relative(entry.path(), root).generic_string()] =
          std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
  }

  std::vector<std::string> keys;
  for (const auto& entry : embedded_table()) keys.emplace_back(entry.key);
  std::vector<std::string> expected_keys;
  for (const auto& [key, bytes] : sources) expected_keys.push_back(key);
  EXPECT_EQ(keys, expected_keys) << "rebuild after changing ui/";
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  for (const auto& [key, bytes] : sources) {
    auto decoded = embedded_file(key);
    ASSERT_TRUE(decoded) << key;
    // Not EXPECT_EQ: a differing font would be printed byte by byte.
    EXPECT_TRUE(*decoded == bytes) << key << " decodes to " << decoded->size() << " bytes, the source has "
                                   << bytes.size() << " (rebuild after changing ui/)";
  }
}

// Runs a program by argument vector and gives its exit status (-1 when it
// could not start or did not exit).
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The step takes whatever lies under ui/: a name with a line break or a
// final backslash must not break (or add code to) the generated source.
TEST(EmbedTool, AwkwardFileNamesStillGiveASourceThatCompiles) {
  char pattern[] = "/tmp/kv-embed-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  const fs::path page = root / "ui";
  fs::create_directories(page / "sub");
  for (const char* name : {"ends\\", "line\nbreak();", "quote\"?.js", "\xff\xfe", "empty", "sub/ok.txt"}) {
    std::ofstream(page / name, std::ios::binary) << (std::string_view(name) == "empty" ? "" : name);
  }
  const fs::path source = root / "table.cc";
  EXPECT_EQ(run({KV_EMBED_TOOL, page.string(), source.string()}), 0);
  EXPECT_EQ(run({KV_CXX, "-std=c++20", "-fsyntax-only", "-Wall", "-Werror", "-I", KV_CORE_SRC, source.string()}), 0);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

TEST(EmbeddedFiles, UnknownKeysAreAbsent) {
  for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/../CMakeLists.txt", "/nope"}) {
    EXPECT_FALSE(embedded_file(key)) << key;
  }
}

TEST(MediaType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},
      {"/vendor/qrcode.js", "text/javascript; charset=utf-8"},
      {"/img/pay/usdt.svg", "image/svg+xml"},
      {"/fonts/kv-400.woff2", "font/woff2"},
      {"/fonts/OFL-Noto.txt", "text/plain; charset=utf-8"},
      {"/IMG.PNG", "image/png"},
      {"/vendor/LICENSE", "application/octet-stream"},
      {"/a.b/noext", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, media] : cases) EXPECT_EQ(media_type(path), media) << path;
}

TEST(AppConfig, PolicyAndOrigins) {
  const std::string ipc(config::kIpcOrigin);
  EXPECT_EQ(config::kContentSecurityPolicy, "default-src 'self' ipc: " + ipc +
                                                "; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                                                "font-src 'self'; script-src 'self'; connect-src ipc: " +
                                                ipc);
  EXPECT_TRUE(config::kIpcOrigin.ends_with(".invalid"));
  EXPECT_EQ(config::kVersion, "1.1.6");

  // An origin is "https://" and a host: no path, no trailing "/".
  for (std::string_view origin : {config::service_origin(), config::ip_echo_origin()}) {
    EXPECT_TRUE(origin.starts_with("https://")) << origin;
    EXPECT_EQ(origin.find('/', 8), std::string_view::npos) << origin;
  }
  EXPECT_FALSE(config::gateway_host().empty());
  EXPECT_EQ(config::gateway_host().find_first_of(":/"), std::string_view::npos);
}

}  // namespace
}  // namespace kv
