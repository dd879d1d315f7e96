/*
 * Turns text into tunnel values and back: IP prefixes with their host bits cleared, 32-byte keys
 * in canonical padded base64, DNS addresses and ip:port endpoints. Each parser first trims white
 * space at both ends. It then checks the text strictly and returns the first problem as a failure
 * message that quotes the offending slice. Address syntax itself comes from parse_ip and the
 * detail helpers; this code splits the text, applies the per-family limits and converts. The
 * *_text functions write values back in forms the parsers accept.
 */
#include "tunnel_values/tunnel_values.h"

#include "text_scan.h"

namespace tunnel_values {
namespace {

// Largest prefix length for each family; a length that parses but exceeds these is reported as too
// long, not as a bad prefix.
constexpr std::uint8_t kMaxLenV4 = 32;
constexpr std::uint8_t kMaxLenV6 = 128;

// The prefix length as an unsigned 8-bit number: digits with leading zeros
// and at most one "+" in front, the way the length has always been read.
std::optional<unsigned> parse_length(std::string_view text) {
  // Only one "+" is stripped, so "++24" still hands parse_decimal a sign and fails. Values above
  // 255 fail inside parse_decimal, so "/256" is a bad prefix while "/33" on IPv4 parses and is
  // refused later as too long.
  if (text.starts_with('+')) text.remove_prefix(1);
  auto value = detail::parse_decimal(text, 255);
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

void clear_host_bits(IpAddress& address, unsigned prefix_len) {
  for (std::size_t i = 0; i < address.bytes.size(); ++i) {
    std::size_t first_bit = i * 8;
    if (first_bit >= prefix_len) {
      address.bytes[i] = 0;
    } else if (prefix_len - first_bit < 8) {
      unsigned kept = prefix_len - first_bit;
      // Here kept is 1 to 7; bytes wholly inside the prefix match neither branch and stay as they
      // are.
      address.bytes[i] &= static_cast<std::uint8_t>(0xff << (8 - kept));
    }
  }
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64Alphabet; -1 marks every other byte, "=" and bytes of multibyte characters
// included.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<NetPrefix> parse_prefix(std::string_view text) {
  std::string_view trimmed = trim(text);
  // Only the first "/" splits, so a second "/" stays in the length part and makes it fail.
  std::size_t slash = trimmed.find('/');
  std::string_view address_part = trimmed.substr(0, slash);

  auto address = parse_ip(address_part);
  // The address is checked before the length, so "x/999" reports the address.
  if (!address) return failure("bad address " + std::string(address_part));

  unsigned max_len = address->family == Family::kV4 ? kMaxLenV4 : kMaxLenV6;
  unsigned len = max_len;
  if (slash != std::string_view::npos) {
    std::string_view length_part = trimmed.substr(slash + 1);
    auto parsed = parse_length(length_part);
    if (!parsed) return failure("bad prefix " + std::string(length_part));
    len = *parsed;
  }
  if (len > max_len) return failure("prefix /" + std::to_string(len) + " too long");

  clear_host_bits(*address, len);
  return NetPrefix{*address, static_cast<std::uint8_t>(len)};
}

Result<std::vector<NetPrefix>> parse_prefixes(const std::vector<std::string>& texts) {
  std::vector<NetPrefix> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto prefix = parse_prefix(text);
    if (!prefix) return failure(prefix.error());
    out.push_back(*prefix);
  }
  return out;
}

Result<Key> parse_key(std::string_view text) {
  std::string_view t = trim(text);
  // Only the canonical padded form passes: complete groups of four, "="
  // only where the last group needs it, no other characters, and zero
  // unused bits, so one key has exactly one accepted text.
  if (t.size() % 4 != 0) return failure("bad key");
  std::size_t padding = 0;
  // Testing "==" before "=" keeps a doubled pad from counting as one. With three or more "=", an
  // "=" stays among the symbols, and the loop below rejects it.
  if (t.ends_with("==")) {
    padding = 2;
  } else if (t.ends_with('=')) {
    padding = 1;
  }
  std::string_view symbols = t.substr(0, t.size() - padding);
  for (char c : symbols) {
    if (base64_value(c) < 0) return failure("bad key");
  }
  if (padding > 0) {
    // The last symbol carries 4 (one "=") or 2 (two "=") bits beyond the
    // data; they must be zero.
    unsigned unused_mask = padding == 1 ? 0x03 : 0x0f;
    // Example: with one "=", 43 symbols carry 258 bits, two more than 32 bytes. The last symbol's
    // low two bits must therefore be zero: "8" (60) passes and "9" (61) fails.
    if (symbols.empty() || (base64_value(symbols.back()) & unused_mask) != 0) {
      return failure("bad key");
    }
  }

  Key key{};
  // Format is checked before length, so empty text passes the format checks and fails here.
  // Example: 44 characters with one "=" give 11 * 3 - 1 = 32 bytes. This check also keeps the loop
  // below from writing past the key.
  if (t.size() / 4 * 3 - padding != key.size()) return failure("bad key length");
  std::size_t out = 0;
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : symbols) {
    // A byte is taken as soon as eight bits are pending, so at most 13 bits are live; the 24-bit
    // mask only bounds the accumulator.
    bits = (bits << 6 | static_cast<std::uint32_t>(base64_value(c))) & 0xffffff;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      key[out++] = static_cast<std::uint8_t>(bits >> bit_count);
    }
  }
  return key;
}

std::string key_text(const Key& key) {
  std::string out;
  out.reserve(44);
  std::size_t i = 0;
  // Each full three-byte group becomes four symbols; 32 bytes give ten groups and 40 symbols,
  // leaving i at 30.
  for (; i + 3 <= key.size(); i += 3) {
    const std::uint32_t n = key[i] << 16 | key[i + 1] << 8 | key[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Alphabet[(n >> shift) & 63];
  }
  // 32 bytes leave two over: three symbols and one "=".
  const std::uint32_t n = key[i] << 16 | key[i + 1] << 8;
  out += kBase64Alphabet[(n >> 18) & 63];
  out += kBase64Alphabet[(n >> 12) & 63];
  out += kBase64Alphabet[(n >> 6) & 63];
  out += '=';
  return out;
}

Result<IpAddress> parse_dns(std::string_view text) {
  auto address = parse_ip(trim(text));
  if (!address) return failure("bad dns");
  return *address;
}

Result<SocketAddress> parse_endpoint(std::string_view text) {
  std::string_view t = trim(text);
  auto bad = [] { return failure("endpoint must be ip:port"); };
  SocketAddress out;
  std::string_view port_text;

  if (t.starts_with('[')) {
    // The first "]" closes the address, so in "[::1]]:80" the rest does not start with ":" and the
    // text fails.
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) return bad();
    std::string_view inside = t.substr(1, close - 1);
    std::string_view rest = t.substr(close + 1);
    if (!rest.starts_with(':')) return bad();
    port_text = rest.substr(1);

    // A zone after "%" must be decimal within 32 bits. With no "%", substr(0, npos) below passes
    // the whole inside on.
    std::size_t percent = inside.find('%');
    if (percent != std::string_view::npos) {
      auto scope = detail::parse_decimal(inside.substr(percent + 1), 0xffffffffu);
      if (!scope) return bad();
      out.scope_id = static_cast<std::uint32_t>(*scope);
    }
    auto v6 = detail::parse_ipv6_bytes(inside.substr(0, percent));
    if (!v6) return bad();
    out.address.family = Family::kV6;
    out.address.bytes = *v6;
  } else {
    // Without brackets only IPv4 is taken, split at the first colon, so an unbracketed IPv6
    // address fails on its first group.
    std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) return bad();
    auto v4 = detail::parse_ipv4_bytes(t.substr(0, colon));
    if (!v4) return bad();
    out.address.family = Family::kV4;
    for (std::size_t i = 0; i < v4->size(); ++i) out.address.bytes[i] = (*v4)[i];
    port_text = t.substr(colon + 1);
  }

  // Port 0 passes here; validate_config is what refuses it.
  auto port = parse_port(port_text);
  if (!port) return bad();
  out.port = *port;
  return out;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  auto port = detail::parse_decimal(text, 65535);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::string endpoint_text(const SocketAddress& endpoint) {
  const std::string address = address_text(endpoint.address);
  const std::string port = std::to_string(endpoint.port);
  if (endpoint.address.family == Family::kV4) return address + ":" + port;
  // A zero scope is written with no zone, so reading the text back gives zero again.
  if (endpoint.scope_id == 0) return "[" + address + "]:" + port;
  return "[" + address + "%" + std::to_string(endpoint.scope_id) + "]:" + port;
}

std::string prefix_text(const NetPrefix& prefix) {
  return address_text(prefix.address) + "/" + std::to_string(prefix.prefix_len);
}

}  // namespace tunnel_values
