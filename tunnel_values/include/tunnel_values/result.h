#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tunnel_values {

// The failure side of a Result: one human-readable message.
struct Error {
  std::string message;
};

// The text of a failure. A failure of another type than Error brings its own
// failure_text, declared beside that type.
inline const std::string& failure_text(const Error& error) { return error.message; }

// Either a value or the failure that explains why there is none: by default
// a message, or a value of another failure type E, such as a fixed set of
// codes.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}
  // A result whose failure is of another type, with that failure as its
  // message; on purpose only, as the failure's type is lost.
  template <typename F>
  explicit Result(const Result<T, F>& other)
      : data_(other.ok() ? std::variant<T, E>(std::in_place_index<0>, other.value())
                         : std::variant<T, E>(std::in_place_index<1>, Error{std::string(other.error())})) {
    static_assert(std::is_same_v<E, Error>, "only a message result takes another failure type");
  }

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  // The failure's text, as failure_text gives it.
  decltype(auto) error() const { return failure_text(std::get<1>(data_)); }
  // The failure itself.
  const E& fault() const { return std::get<1>(data_); }

 private:
  std::variant<T, E> data_;
};

// Success or a message, for operations that yield nothing else.
using Status = Result<std::monostate>;
inline Status success() { return std::monostate{}; }
inline Error failure(std::string message) { return Error{std::move(message)}; }

}  // namespace tunnel_values
