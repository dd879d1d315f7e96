// Feeds raw bytes to every parser and checks that what parses survives the
// trip through its text form unchanged, and that every refusal carries one
// of the fixed messages. Any mismatch aborts, which libFuzzer reports as a
// crash with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel_values/tunnel_values.h"

namespace tv = tunnel_values;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_trim(std::string_view text) {
  std::string_view t = tv::trim(text);
  // The trimmed view must point inside the input rather than into a copy, and trimming it again
  // must change nothing.
  require(t.data() >= text.data() && t.data() + t.size() <= text.data() + text.size());
  require(tv::trim(t) == t);
}

void check_address(const tv::IpAddress& a) {
  if (a.family == tv::Family::kV4) {
    // For IPv4, only the first four bytes may be set.
    for (std::size_t i = 4; i < a.bytes.size(); ++i) require(a.bytes[i] == 0);
  }
  std::string text = tv::address_text(a);
  auto back = tv::parse_ip(text);
  require(back.has_value() && *back == a);
}

void check_ip(std::string_view text) {
  if (auto a = tv::parse_ip(text)) check_address(*a);
}

void check_prefix_value(const tv::NetPrefix& p) {
  unsigned max = p.address.family == tv::Family::kV4 ? 32 : 128;
  require(p.prefix_len <= max);
  // Every bit from prefix_len up must be clear; for prefix_len 16, bytes 2 to 15 must be zero.
  for (unsigned bit = p.prefix_len; bit < 128; ++bit) {
    require((p.address.bytes[bit / 8] & (0x80 >> (bit % 8))) == 0);
  }
  auto back = tv::parse_prefix(tv::prefix_text(p));
  require(back.ok() && *back == p);
}

void check_prefix(std::string_view text) {
  auto p = tv::parse_prefix(text);
  if (p.ok()) {
    check_prefix_value(*p);
    return;
  }
  // A refusal names the address part when parse_ip rejects it; otherwise the address is good, and
  // the fault lies in the length after the slash. Without a slash, substr(0, npos) takes the whole
  // text.
  std::string_view t = tv::trim(text);
  std::size_t slash = t.find('/');
  const std::string& message = p.error();
  std::string address_part(t.substr(0, slash));
  if (message == "bad address " + address_part) {
    require(!tv::parse_ip(address_part).has_value());
  } else {
    require(tv::parse_ip(address_part).has_value());
    require(message.starts_with("prefix /") ||
            (slash != std::string_view::npos && message == "bad prefix " + std::string(t.substr(slash + 1))));
  }
}

void check_prefixes(std::string_view text) {
  std::vector<std::string> list;
  // Up to 64 newline-separated entries; the <= test lets a trailing newline add a final empty
  // entry.
  for (std::size_t start = 0; start <= text.size() && list.size() < 64;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    list.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The list result must be the entries' own results, or the first failure.
  std::vector<tv::NetPrefix> each;
  for (const std::string& entry : list) {
    auto one = tv::parse_prefix(entry);
    if (!one.ok()) {
      auto all = tv::parse_prefixes(list);
      require(!all.ok() && all.error() == one.error());
      return;
    }
    each.push_back(*one);
  }
  auto all = tv::parse_prefixes(list);
  require(all.ok() && *all == each);
}

void check_key(std::string_view text) {
  auto k = tv::parse_key(text);
  if (k.ok()) {
    // Only text whose trimmed form is the key's own canonical text is accepted.
    require(tv::key_text(*k) == tv::trim(text));
  } else {
    require(k.error() == "bad key" || k.error() == "bad key length");
  }
}

void check_dns(std::string_view text) {
  auto d = tv::parse_dns(text);
  auto a = tv::parse_ip(tv::trim(text));
  // parse_dns must accept exactly what parse_ip accepts after trimming.
  require(d.ok() == a.has_value());
  if (d.ok()) require(*d == *a);
  else require(d.error() == "bad dns");
}

void check_endpoint(std::string_view text) {
  auto e = tv::parse_endpoint(text);
  if (!e.ok()) {
    require(e.error() == "endpoint must be ip:port");
    return;
  }
  require(e->flowinfo == 0);
  check_address(e->address);
  // An IPv4 endpoint has no scope, so its scope_id must stay zero.
  if (e->address.family == tv::Family::kV4) require(e->scope_id == 0);
  auto back = tv::parse_endpoint(tv::endpoint_text(*e));
  require(back.ok() && *back == *e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same bytes go to every check, so one input exercises all the parsers.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_trim(text);
  check_ip(text);
  check_prefix(text);
  check_prefixes(text);
  check_key(text);
  check_dns(text);
  check_endpoint(text);
  return 0;
}
