#pragma once

// Reading a small file of our own (the session, the host name) in one go.

#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// The whole content of the file at `path`, read through a close-on-exec
// descriptor (a helper started meanwhile by another thread must not inherit
// it); absent when the file cannot be opened or a read fails (a directory in
// its place, an I/O error). Never throws for either.
[[nodiscard]] std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace kv
