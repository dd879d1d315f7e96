#include "embedded_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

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
