#pragma once

// The descriptors of both programs: one holder that closes them, one loop
// that writes a whole buffer and one that reads a stream. Each program words
// a failure in its own way from the errno these give back.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace tunnel_values {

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
  // Hands the descriptor over, for a caller that checks its close.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// How a whole write ended.
struct WriteAll {
  bool whole = false;  // all of the data was written
  int error = 0;       // errno of the write that failed; 0 when whole or a write wrote nothing
};

// Writes all of `data`, resuming after partial and interrupted writes; stops
// at any other failure, a write that writes nothing included. After a write
// that failed, errno still tells why.
[[nodiscard]] WriteAll write_all(int fd, std::string_view data);

// How a read loop ended.
struct ReadEnd {
  bool at_end = false;  // the stream ended
  int error = 0;        // errno of the read that failed, else 0
};

// Reads `fd` until its end, a failed read, `max_bytes` bytes in all, or
// `take` returning false, resuming after interrupted reads, and hands each
// piece read to `take`. Nothing after the bound is read.
[[nodiscard]] ReadEnd read_to_end(int fd, const std::function<bool(std::string_view)>& take,
                                  std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

struct ReadAll {
  std::string bytes;  // what was read, also before a failed read
  int error = 0;      // errno of a failed read, else 0
};

// Reads `fd` until its end, a read error or `max_bytes` bytes, resuming after
// interrupted reads; anything after the bound stays unread.
[[nodiscard]] ReadAll read_all(int fd, std::size_t max_bytes);

}  // namespace tunnel_values
