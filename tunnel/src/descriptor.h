#pragma once

// The helper's descriptors: one holder that closes them, and the loops that
// write a whole buffer and read a stream to its end.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "tunnel_values/result.h"

namespace tunnel {

// Closes a descriptor when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes all of `data`, resuming after partial and interrupted writes. Fails
// with the I/O error text, or "failed to write whole buffer" when a write
// writes nothing.
[[nodiscard]] tunnel_values::Status write_all(int fd, std::string_view data);

struct ReadAll {
  std::string bytes;  // what was read, also before a failed read
  int error = 0;      // errno of a failed read, else 0
};

// Reads `fd` until its end, a read error or `max_bytes` bytes, resuming after
// interrupted reads; anything after the bound stays unread.
[[nodiscard]] ReadAll read_all(int fd, std::size_t max_bytes);

}  // namespace tunnel
