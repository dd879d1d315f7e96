#include "api_text.h"

#include <cstddef>

#include "json_depth.h"
#include "json_input.h"
#include "unicode_text.h"

namespace kv {

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 4> kMethods = {"GET", "POST", "PUT", "DELETE"};

// RFC 3986 unreserved characters.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A body of a million "[" would parse and then overflow the stack wherever
// the reply is copied or written (json_depth.h); measured on the text, it is
// never parsed at all.
bool nested_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string_view path_route(std::string_view path) { return path.substr(0, path.find('?')); }

json reply_data(std::string_view body) {
  const std::string text = tunnel_values::lossy_utf8(body);
  const std::string_view trimmed = tunnel_values::trim(text);
  if (trimmed.empty()) return nullptr;
  if (nested_too_deep(trimmed)) return nullptr;
  return parse_json(trimmed).value_or(nullptr);
}

std::optional<std::string> api_method(std::string_view method) {
  // Full upper-casing: besides ASCII, only these characters turn into ASCII
  // letters; any other character keeps a non-ASCII one and matches nothing.
  std::string upper;
  for (std::size_t i = 0; i < method.size();) {
    const char32_t cp = next_code_point(method, i);
    if (cp >= 'a' && cp <= 'z') {
      upper += static_cast<char>(cp - 'a' + 'A');
    } else if (cp < 0x80) {
      upper += static_cast<char>(cp);
    } else {
      switch (cp) {
        case 0x00DF: upper += "SS"; break;  // sharp s
        case 0x0131: upper += "I"; break;   // dotless i
        case 0x017F: upper += "S"; break;   // long s
        case 0xFB00: upper += "FF"; break;
        case 0xFB01: upper += "FI"; break;
        case 0xFB02: upper += "FL"; break;
        case 0xFB03: upper += "FFI"; break;
        case 0xFB04: upper += "FFL"; break;
        case 0xFB05:
        case 0xFB06: upper += "ST"; break;
        default: return std::nullopt;
      }
    }
  }
  for (std::string_view m : kMethods) {
    if (upper == m) return std::string(m);
  }
  return std::nullopt;
}

bool api_path_allowed(std::string_view path) {
  if (path.size() < 5 || !path.starts_with("/api/")) return false;
  if (path.find("..") != std::string_view::npos) return false;
  if (path.find("//") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < path.size();) {
    const char32_t cp = next_code_point(path, i);
    if (cp == kNotUtf8 || cp == '#' || cp == '\\' || is_white_space(cp) || is_control(cp)) return false;
  }

  // The path must have one reading only. The HTTP client removes dot
  // segments, the service decodes escapes, and a server may do either in its
  // own way; any other spelling of a sign-in path would go out as an ordinary
  // request, and the answer, token and all, to the page.
  const std::string_view route = path_route(path);
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    const bool in_route = i < route.size();
    if (c != '%') {
      // A server's normalisation may turn a look-alike outside ASCII (the
      // fullwidth stop or solidus, the one-dot leader, the fraction or
      // division slash) into "." or "/". The page's routes are ASCII (the
      // service's ids are), so nothing else goes there, raw or escaped.
      if (in_route && c >= 0x80) return false;
      decoded += static_cast<char>(c);
      continue;
    }
    // A "%" that starts no escape is read as a character by some servers and
    // as the start of another kind of escape ("%u002e") by others.
    if (i + 2 >= path.size() || tunnel_values::hex_value(path[i + 1]) < 0 || tunnel_values::hex_value(path[i + 2]) < 0)
      return false;
    const auto byte =
        static_cast<unsigned char>(tunnel_values::hex_value(path[i + 1]) * 16 + tunnel_values::hex_value(path[i + 2]));
    // An unreserved character means the same escaped or not ("%2E" is a dot
    // segment, "%61" an "a"); the page never escapes one.
    if (is_unreserved(byte)) return false;
    // "%2F" would read as a separator to a server that decodes before it
    // routes; "%25" and two hex digits is an escape to one that decodes twice.
    if (byte == '/') return false;
    if (byte == '%' && i + 4 < path.size() && tunnel_values::hex_value(path[i + 3]) >= 0 &&
        tunnel_values::hex_value(path[i + 4]) >= 0) {
      return false;
    }
    // What raw bytes may not be in the route, escapes may not make either.
    if (in_route && (byte >= 0x80 || byte < 0x20 || byte == 0x7F || byte == '\\')) return false;
    decoded += static_cast<char>(byte);
    i += 2;
  }
  // Overlong forms (%C0%AE is a dot to a lax decoder) and other bytes that are
  // no UTF-8.
  if (!valid_utf8(decoded)) return false;

  // "." segments ("/api/./auth/password", ".../password/."): the HTTP client
  // would send the path without them.
  for (std::size_t start = 0; start <= route.size();) {
    std::size_t end = route.find('/', start);
    if (end == std::string_view::npos) end = route.size();
    if (route.substr(start, end - start) == ".") return false;
    start = end + 1;
  }

  // A server that routes without regard to case or to a trailing "/" takes
  // these for a sign-in path too.
  for (std::string_view p : kSignInPaths) {
    std::string_view r = route;
    if (r.size() == p.size() + 1 && r.ends_with('/')) r.remove_suffix(1);
    if (route != p && equal_ascii_case(r, p)) return false;
  }
  return true;
}

}  // namespace kv
