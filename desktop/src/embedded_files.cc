/*
 * Serves the embedded page files and picks media types for them. embedded_file binary-searches the
 * sorted table, brotli-decodes into a buffer sized from the recorded length and rejects any size
 * mismatch; media_type lowercases the final extension of the last path segment and matches it
 * against a fixed table.
 */
#include "embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace kv {

std::optional<std::string> embedded_file(std::string_view key) {
  auto table = embedded_table();
  // lower_bound depends on the table's byte-order sort; the key check below rejects the nearest
  // larger entry it may land on.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedFile& entry, std::string_view k) { return entry.key < k; });
  if (it == table.end() || it->key != key) return std::nullopt;
  // One byte more than recorded, so a stream that decodes longer fails.
  std::string bytes(it->original_size + 1, '\0');
  // Goes in as the buffer's capacity and comes back as the count of bytes written.
  std::size_t decoded = bytes.size();
  if (BrotliDecoderDecompress(it->size, it->data, &decoded, reinterpret_cast<std::uint8_t*>(bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != it->original_size) {
    return std::nullopt;
  }
  bytes.resize(decoded);
  return bytes;
}

std::string_view media_type(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot of the last segment counts: "a.d/b.tar.GZ" gives "gz", which matches nothing
  // and falls to octet-stream.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Type {
    std::string_view extension;
    std::string_view media;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
  };
  for (const auto& type : kTypes) {
    if (type.extension == extension) return type.media;
  }
  return "application/octet-stream";
}

}  // namespace kv
