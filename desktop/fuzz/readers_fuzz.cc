// Raw bytes through the core's readers of outside text: the saved session
// file, the service's answer bodies, the public address answer, the method
// and path the page asks for, and the registration's configuration text. The
// first byte picks the reader, the rest is its input. A result that breaks
// what the reader promises aborts, which libFuzzer reports with the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_text.h"
#include "config_text.h"
#include "ip_answer.h"
#include "session.h"
#include "tunnel_values/tunnel_values.h"
#include "unicode_text.h"

namespace {

using nlohmann::json;

void require(bool condition) {
  if (!condition) std::abort();
}

using kv::valid_utf8;

// What the reader writes, it reads back unchanged.
void check_session(std::string_view bytes) {
  const std::optional<kv::Session> session = kv::parse_session(bytes);
  if (!session) return;
  const std::string written = kv::session_json(*session);
  const std::optional<kv::Session> again = kv::parse_session(written);
  require(again && *again == *session);
  require(kv::session_json(*again) == written);
}

// Data is null or valid JSON of valid UTF-8 (a strict dump would throw) that
// reads back as itself.
void check_reply(std::string_view body) {
  const json data = kv::reply_data(body);
  if (data.is_null()) return;
  const std::string written = data.dump();
  require(kv::reply_data(written) == data);
  (void)kv::balance_positive(data);
  (void)kv::id_text(data);
}

void check_ip_answer(std::string_view body) {
  const std::optional<std::string> address = kv::ip_from_answer(body);
  if (!address) return;
  require(!address->empty() && address->size() <= 45);
  require(tunnel_values::trim(*address) == *address);
  require(tunnel_values::parse_ip(*address).has_value());
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as a lax server does it: a "%" that starts no escape
// stays itself.
std::string lax_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// RFC 3986 section 5.2.4, which the HTTP client applies to the path it sends.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {  // NOLINT(bugprone-branch-clone): one branch per rule of the removal
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const std::size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      std::size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

std::string lower_without_trailing_slash(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// "METHOD\nPATH". A path that passes has one reading: the HTTP client sends
// it as it is, a server that decodes it (once or twice) finds no dot segment
// or separator it did not see, and no lenient router takes it for a sign-in
// path it is not.
void check_api_request(std::string_view text) {
  const std::size_t line = text.find('\n');
  const std::string_view method = text.substr(0, line);
  if (const std::optional<std::string> m = kv::api_method(method)) {
    require(*m == "GET" || *m == "POST" || *m == "PUT" || *m == "DELETE");
  }
  if (line == std::string_view::npos) return;
  const std::string_view path = text.substr(line + 1);
  if (!kv::api_path_allowed(path)) return;

  require(path.starts_with("/api/") && valid_utf8(path));
  const std::string_view route = kv::path_route(path);
  for (char c : route) require(c > 0x20 && c < 0x7F && c != '#' && c != '\\');
  require(remove_dot_segments(route) == route);
  const std::string decoded = lax_decode(route);
  require(remove_dot_segments(decoded) == decoded);
  require(decoded.find("//") == std::string::npos);
  require(lax_decode(lax_decode(path)) == lax_decode(path));
  require(valid_utf8(lax_decode(path)));
  for (std::string_view sign_in : kv::kSignInPaths) {
    require(route == sign_in || lower_without_trailing_slash(decoded) != sign_in);
  }
}

void check_config_text(std::string_view text) {
  struct Lookup {
    std::string_view section;
    std::string_view key;
  };
  for (const Lookup& l : {Lookup{"interface", "privatekey"}, Lookup{"interface", "address"}, Lookup{"interface", "dns"},
                          Lookup{"peer", "endpoint"}}) {
    if (const std::optional<std::string> value = kv::ini_value(text, l.section, l.key)) {
      require(value->find('\n') == std::string::npos && value->find('#') == std::string::npos);
      require(tunnel_values::trim(*value) == *value);
    }
  }

  const std::string name = kv::device_name(text);
  require(name == "Linux" || (name.starts_with("Linux (") && name.ends_with(")")));
  require(valid_utf8(name) && name.size() <= 8 + 22 * 4);
  for (std::size_t i = 0; i < name.size();) require(!kv::is_control(kv::next_code_point(name, i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: check_session(text); break;
    case 1: check_reply(text); break;
    case 2: check_ip_answer(text); break;
    case 3: check_api_request(text); break;
    default: check_config_text(text); break;
  }
  return 0;
}
