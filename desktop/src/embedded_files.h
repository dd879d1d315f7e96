#pragma once

// The page's files, compressed with brotli at build time and compiled into
// the program; each is decompressed when the shell serves it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv {

struct EmbeddedFile {
  std::string_view key;       // "/" and the path under ui/, "/" separators
  const unsigned char* data;  // brotli stream
  std::size_t size;
  std::size_t original_size;
};

// Every file under ui/ at build time, sorted by key (byte order). Generated
// by the embedding step.
std::span<const EmbeddedFile> embedded_table();

// The file's bytes for a key such as "/index.html"; absent when the table
// has no such key (or, never in practice, its stream is damaged).
[[nodiscard]] std::optional<std::string> embedded_file(std::string_view key);

// A media type that suits the file's extension ("text/html; charset=utf-8",
// "font/woff2", ...); "application/octet-stream" for anything else.
std::string_view media_type(std::string_view path);

}  // namespace kv
