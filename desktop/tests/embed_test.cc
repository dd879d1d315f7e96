#include "embedded_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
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

  // The build writes its service origin into the page's SITE: the page's
  // links then name the origin whose pages the core's open_url opens.
  auto& app = sources["/app.js"];
  std::smatch site;
  ASSERT_TRUE(std::regex_search(app, site, std::regex("const SITE = '([^'\n]*)';")));
  app.replace(site.position(1), site.length(1), config::service_origin());

  for (const auto& [key, bytes] : sources) {
    auto decoded = embedded_file(key);
    ASSERT_TRUE(decoded) << key;
    // Not EXPECT_EQ: a differing font would be printed byte by byte.
    EXPECT_TRUE(*decoded == bytes) << key << " decodes to " << decoded->size() << " bytes, the source has "
                                   << bytes.size() << " (rebuild after changing ui/)";
  }
}

// Runs a program by argument vector and gives its exit status (-1 when it
// could not start or did not exit). With `output`, its standard output and
// standard error go to that file.
int run(std::vector<std::string> args, const std::optional<fs::path>& output = std::nullopt) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The embedding step's options as the build passes them.
const std::vector<std::string> kBuildOptions = words(KV_EMBED_OPTIONS);

std::vector<std::string> generated_files() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < kBuildOptions.size(); ++i) {
    if (kBuildOptions[i] == "--generated") out.push_back(kBuildOptions[i + 1]);
  }
  return out;
}

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/kv-embed-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The step with `options` on `page`, writing dir/table.cc; its output lands
// in dir/log.
int embed(const ScratchDir& dir, const std::vector<std::string>& options, const fs::path& page) {
  std::vector<std::string> args = {KV_EMBED_TOOL};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(page.string());
  args.push_back((dir.path() / "table.cc").string());
  return run(args, dir.path() / "log");
}

constexpr std::string_view kAppJs =
    "(function () {\n  const SITE = 'https://placeholder.invalid';\n  const SITE_PAGE = (p) => SITE + p;\n})();\n";

// The step takes whatever lies under ui/: a name with a line break or a
// final backslash must not break (or add code to) the generated source.
TEST(EmbedTool, AwkwardFileNamesStillGiveASourceThatCompiles) {
  ScratchDir dir;
  const fs::path page = dir.path() / "ui";
  fs::create_directories(page / "sub");
  for (const char* name : {"ends\\", "line\nbreak();", "quote\"?.js", "\xff\xfe", "empty", "sub/ok.txt"}) {
    std::ofstream(page / name, std::ios::binary) << (std::string_view(name) == "empty" ? "" : name);
  }
  const fs::path source = dir.path() / "table.cc";
  EXPECT_EQ(run({KV_EMBED_TOOL, page.string(), source.string()}), 0);
  EXPECT_EQ(run({KV_CXX, "-std=c++20", "-fsyntax-only", "-Wall", "-Werror", "-I", KV_CORE_SRC, source.string()}), 0);
}

// A checkout where scripts/build-ui-assets never ran has no faces and no QR
// script: with the build's own options the step refuses it, names what is
// missing and the command that makes it, and writes no table.
TEST(EmbedTool, RefusesAPageWithoutItsGeneratedFiles) {
  const std::vector<std::string> generated = generated_files();
  for (const char* file : {"fonts/kv-400.woff2", "fonts/OFL-Noto.txt", "vendor/qrcode.js", "vendor/LICENSE"}) {
    ASSERT_NE(std::find(generated.begin(), generated.end(), file), generated.end()) << file;
  }
  struct Case {
    const char* name;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"never generated", generated},
      {"QR script lost", {"vendor/qrcode.js"}},
      {"all there", {}},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path page = dir.path() / "ui";
    write(page / "index.html", "<!DOCTYPE html>");
    write(page / "app.js", kAppJs);
    for (const auto& file : generated) {
      if (std::find(c.absent.begin(), c.absent.end(), file) == c.absent.end()) write(page / file, file);
    }
    const int status = embed(dir, kBuildOptions, page);
    const std::string log = read(dir.path() / "log");
    if (c.absent.empty()) {
      EXPECT_EQ(status, 0) << c.name << ": " << log;
      EXPECT_TRUE(fs::exists(dir.path() / "table.cc")) << c.name;
      continue;
    }
    EXPECT_EQ(status, 1) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "table.cc")) << c.name;
    EXPECT_NE(log.find("run scripts/build-ui-assets"), std::string::npos) << c.name << ": " << log;
    for (const auto& file : generated) {
      const bool absent = std::find(c.absent.begin(), c.absent.end(), file) != c.absent.end();
      EXPECT_EQ(log.find(" " + file) != std::string::npos, absent) << c.name << ", " << file << ": " << log;
    }
  }
}

// The page's links must name the origin whose pages the core's open_url
// opens. The build's options write the configured origin into the embedded
// app.js, whatever the source says; an origin with a quote or a backslash
// stays inside the script's string. The table is compiled and read back.
TEST(EmbedTool, WritesTheOriginIntoTheEmbeddedAppJs) {
  std::vector<std::string> with_quote = {"--site", "https://x'y\\z"};
  struct Case {
    const std::vector<std::string>& options;
    std::string site;  // as the embedded app.js must spell it
  };
  const Case cases[] = {
      {kBuildOptions, std::string(config::service_origin())},
      {with_quote, "https://x\\'y\\\\z"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    const fs::path page = dir.path() / "ui";
    write(page / "index.html", "<!DOCTYPE html>");
    write(page / "app.js", kAppJs);
    for (const auto& file : generated_files()) write(page / file, file);
    ASSERT_EQ(embed(dir, c.options, page), 0) << read(dir.path() / "log");

    write(dir.path() / "dump.cc",
          "#include <cstdio>\n#include \"embedded_files.h\"\n"
          "int main(int, char** argv) {\n  auto file = kv::embedded_file(argv[1]);\n  if (!file) return 1;\n"
          "  std::fwrite(file->data(), 1, file->size(), stdout);\n}\n");
    std::vector<std::string> compile = {KV_CXX,
                                        "-std=c++20",
                                        "-I",
                                        KV_CORE_SRC,
                                        (dir.path() / "table.cc").string(),
                                        std::string(KV_CORE_SRC) + "/embedded_files.cc",
                                        (dir.path() / "dump.cc").string(),
                                        "-o",
                                        (dir.path() / "dump").string()};
    for (const auto& lib : words(KV_BROTLIDEC_LIBS)) compile.push_back(lib);
    ASSERT_EQ(run(compile, dir.path() / "compile.log"), 0) << read(dir.path() / "compile.log");

    std::string want(kAppJs);
    want.replace(want.find("https://placeholder.invalid"), std::string_view("https://placeholder.invalid").size(),
                 c.site);
    EXPECT_EQ(run({(dir.path() / "dump").string(), "/app.js"}, dir.path() / "app.js"), 0);
    EXPECT_EQ(read(dir.path() / "app.js"), want);
    EXPECT_EQ(run({(dir.path() / "dump").string(), "/index.html"}, dir.path() / "index.html"), 0);
    EXPECT_EQ(read(dir.path() / "index.html"), "<!DOCTYPE html>");
  }
}

// Without exactly one SITE to fill, the page would keep whatever origin its
// source names while the core opens only the configured one.
TEST(EmbedTool, RefusesAnAppJsWithoutOneSiteToFill) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"renamed", "const ORIGIN = 'https://kavelstrom.net';\n"},
      {"twice", "const SITE = 'https://a.example';\nconst SITE = 'https://b.example';\n"},
      {"unterminated", "const SITE = 'https://kavelstrom.net\n';\n"},
      {"no app.js", std::nullopt},
  };
  for (const auto& [name, app] : cases) {
    ScratchDir dir;
    const fs::path page = dir.path() / "ui";
    write(page / "index.html", "<!DOCTYPE html>");
    if (app) write(page / "app.js", *app);
    EXPECT_EQ(embed(dir, {"--site", "https://other.example"}, page), 1) << name;
    EXPECT_FALSE(fs::exists(dir.path() / "table.cc")) << name;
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
  // A semantic version, major.minor.patch, as the project sets it.
  EXPECT_TRUE(std::regex_match(std::string(config::kVersion), std::regex(R"((0|[1-9][0-9]*)(\.(0|[1-9][0-9]*)){2})")))
      << config::kVersion;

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
