#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tunnel_values {

// The failure side of a Result: one human-readable message.
struct Error {
  std::string message;
};

// Either a value or the message that explains why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(data_).message; }

 private:
  std::variant<T, Error> data_;
};

// Success or a message, for operations that yield nothing else.
using Status = Result<std::monostate>;
inline Status success() { return std::monostate{}; }
inline Error failure(std::string message) { return Error{std::move(message)}; }

}  // namespace tunnel_values
