#pragma once

// Reading a small file of our own (the session, the host name) in one go.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// The whole content of the regular file at `path`, read through a
// close-on-exec descriptor (a helper started meanwhile by another thread must
// not inherit it); absent when the file cannot be opened, is not a regular
// file (a directory, a FIFO that would block, a device that never ends),
// holds more than `max_bytes`, or a read fails. Never throws.
[[nodiscard]] std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kv
