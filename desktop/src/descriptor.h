#pragma once

// The program's descriptors: one holder that closes them, and the loops that
// write a whole buffer and read a stream to its end.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor over, for a caller that checks its close.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_;
};

// Writes all of `data`, resuming after partial and interrupted writes. False
// on any other failure, a write that writes nothing included; after a write
// that failed, errno tells why.
[[nodiscard]] bool write_all(int fd, std::string_view data);

// Reads `fd` to its end, resuming after interrupted reads, and hands each
// piece read to `take`, which returns false to stop. True at the end of the
// stream; false when a read fails or `take` stopped.
[[nodiscard]] bool read_to_end(int fd, const std::function<bool(std::string_view)>& take);

// All bytes of `fd` to its end; absent when a read fails or more than
// `max_bytes` arrive (the reading stops there).
[[nodiscard]] std::optional<std::string> read_all(int fd, std::size_t max_bytes);

}  // namespace kv
