#pragma once

// The api command's readers of outside text: the method and path the page
// asks for, and the body the service answers. Pure functions, kept apart
// from the HTTP exchange so that they can be fuzzed on their own.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {

// The paths on which the api command sends no token and takes the token of
// the answer into the saved session.
inline constexpr std::array<std::string_view, 3> kSignInPaths = {"/api/auth/password", "/api/auth/signup/verify",
                                                                 "/api/auth/reset/confirm"};

// The part of a path before its first "?" (all of it when it has none).
[[nodiscard]] std::string_view path_route(std::string_view path);

// The method in the form that is sent (full Unicode upper-casing, then one of
// GET, POST, PUT, DELETE), or absent.
[[nodiscard]] std::optional<std::string> api_method(std::string_view method);

// True when the path (query included) may go to the service with the token
// and can be read in one way only: under "/api/"; no "..", "//", white space,
// "#", control character or backslash; every "%" starts an escape of two hex
// digits that stands for no unreserved character and no "/", is no "%25"
// before two hex digits, and leaves the text UTF-8; before the "?" nothing
// outside ASCII (raw or escaped), no escaped control or backslash, no "."
// segment, and no spelling of a sign-in path that differs from it only in
// case or a trailing "/".
[[nodiscard]] bool api_path_allowed(std::string_view path);

// An answer body as `data`: read as UTF-8 (invalid sequences become U+FFFD),
// trimmed of Unicode white space, parsed as one JSON value; null when empty,
// not JSON, or nested more than 512 deep.
[[nodiscard]] nlohmann::json reply_data(std::string_view body);

}  // namespace kv
