#include "whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

#include "tunnel_values/descriptor.h"

namespace kv {

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO in the file's place returns at once;
  // it is then refused as not a regular file.
  const tunnel_values::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // One byte past the bound tells a file that holds more.
  tunnel_values::ReadAll read = tunnel_values::read_all(fd.get(), max_bytes + 1);
  if (read.error != 0 || read.bytes.size() > max_bytes) return std::nullopt;
  return std::move(read.bytes);
}

}  // namespace kv
