// Build step: compresses every file under the page directory with brotli and
// writes a C++ source with the streams as constant data and a key table
// sorted by key, for kv::embedded_table().
//
//   embed_files [--generated PATH]... [--site ORIGIN] <page directory> <output .cc>
//
// --generated names a file under the page directory that
// scripts/build-ui-assets makes (the faces, the QR script, their licences).
// In a checkout where that never ran the page would load without them, so
// the step refuses instead and says what to run.
// --site writes ORIGIN into the embedded copy of app.js, as the value of its
// one `const SITE = '...';`: the page's links then name the origin that the
// core's open_url accepts, whatever the build was configured with. The
// source keeps its default for the page tests that load ui/ directly.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string original;
  std::string compressed;
};

bool compress(const std::string& input, std::string& output) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  output.assign(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                             reinterpret_cast<std::uint8_t*>(output.data()))) {
    return false;
  }
  output.resize(size);
  return true;
}

// A C++ string literal of arbitrary bytes: octal escapes never swallow the
// next character the way hexadecimal ones can.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << '"';
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 100) {
      out << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      column += 1;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << '"';
}

// `text` as the body of a single-quoted script string: no quote, backslash
// or line break in it can end the string early.
std::string script_string_body(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Replaces the value of app.js's `const SITE = '...';`. Exactly one such
// line must be there: after a rename the page would silently keep the
// source's default while the core opens only the configured origin.
bool fill_site(std::string& script, std::string_view origin) {
  static constexpr std::string_view kPrefix = "const SITE = '";
  const std::size_t start = script.find(kPrefix);
  if (start == std::string::npos || script.find(kPrefix, start + 1) != std::string::npos) return false;
  const std::size_t value = start + kPrefix.size();
  const std::size_t end = script.find_first_of("'\\\n", value);
  if (end == std::string::npos || script.compare(end, 2, "';") != 0) return false;
  script.replace(value, end - value, script_string_body(origin));
  return true;
}

// A file name in a line comment, as far as it is plain: a line break in it
// would end the comment and a final backslash would splice the next line
// into it, so those and every other unprintable byte become '?'.
void write_comment(std::ostream& out, const std::string& text) {
  for (unsigned char c : text) out << (c >= 0x20 && c < 0x7f && c != '\\' ? static_cast<char>(c) : '?');
}

}  // namespace

int main(int argc, char** argv) {
  const auto usage = [] {
    std::cerr << "usage: embed_files [--generated PATH]... [--site ORIGIN] <page directory> <output .cc>\n";
    return 2;
  };
  std::vector<std::string> generated;
  std::optional<std::string> site;
  int arg = 1;
  while (arg < argc && std::string_view(argv[arg]).starts_with("--")) {
    const std::string_view option = argv[arg];
    if (arg + 1 == argc) return usage();
    if (option == "--generated") {
      generated.emplace_back(argv[arg + 1]);
    } else if (option == "--site") {
      site = argv[arg + 1];
    } else {
      return usage();
    }
    arg += 2;
  }
  if (argc - arg != 2) return usage();
  const fs::path root = argv[arg];
  const fs::path output = argv[arg + 1];

  std::vector<std::string> missing;
  for (const auto& path : generated) {
    std::error_code ignored;
    if (!fs::is_regular_file(root / path, ignored)) missing.push_back(path);
  }
  if (!missing.empty()) {
    std::cerr << "embed_files: the page's generated files are missing from " << root.string() << ":";
    for (const auto& path : missing) std::cerr << " " << path;
    std::cerr << "\nembed_files: run scripts/build-ui-assets (after npm ci) to make them, then build again\n";
    return 1;
  }

  std::vector<Entry> entries;
  std::error_code error;
  bool site_filled = false;
  if (fs::is_directory(root, error)) {
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      std::ifstream file(it->path(), std::ios::binary);
      if (!file) {
        std::cerr << "embed_files: cannot read " << it->path() << "\n";
        return 1;
      }
      Entry entry;
      entry.key = "/" + fs::relative(it->path(), root).generic_string();
      entry.original.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      if (site && entry.key == "/app.js") {
        if (!fill_site(entry.original, *site)) {
          std::cerr << "embed_files: " << it->path() << " has no single `const SITE = '...';` for the origin\n";
          return 1;
        }
        site_filled = true;
      }
      if (!compress(entry.original, entry.compressed)) {
        std::cerr << "embed_files: cannot compress " << it->path() << "\n";
        return 1;
      }
      entries.push_back(std::move(entry));
    }
    if (error) {
      std::cerr << "embed_files: " << root << ": " << error.message() << "\n";
      return 1;
    }
  }
  if (site && !site_filled) {
    std::cerr << "embed_files: no app.js in " << root.string() << " to write the origin into\n";
    return 1;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::ostringstream out;
  out << "// Generated by embed_files from the page directory; do not edit.\n"
      << "#include \"embedded_files.h\"\n\nnamespace kv {\n";
  if (entries.empty()) {
    out << "\nstd::span<const EmbeddedFile> embedded_table() { return {}; }\n";
  } else {
    out << "namespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out << "// ";
      write_comment(out, entries[i].key);
      out << "\nconst char kData" << i << "[] =\n    ";
      write_literal(out, entries[i].compressed);
      out << ";\n";
    }
    out << "\nconst EmbeddedFile kTable[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      out << "    {";
      write_literal(out, entries[i].key);
      out << ", reinterpret_cast<const unsigned char*>(kData" << i << "), " << entries[i].compressed.size() << ", "
          << entries[i].original.size() << "},\n";
    }
    out << "};\n\n}  // namespace\n\nstd::span<const EmbeddedFile> embedded_table() { return kTable; }\n";
  }
  out << "\n}  // namespace kv\n";

  // Written through a temporary name, so an interrupted build never leaves a
  // half source behind.
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) {
      std::cerr << "embed_files: cannot write " << temporary << "\n";
      return 1;
    }
  }
  fs::rename(temporary, output, error);
  if (error) {
    std::cerr << "embed_files: cannot write " << output << ": " << error.message() << "\n";
    return 1;
  }
  return 0;
}
