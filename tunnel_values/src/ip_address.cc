// IP address text: a strict parser and the standard output forms. Written by
// hand because the C library's inet_pton accepts and refuses texts of its own
// (it differs between libcs on leading zeros and on shortened IPv4 forms),
// while both programs must judge every text by the same rules.

#include <cstddef>
#include <string>

#include "text_scan.h"
#include "tunnel_values/tunnel_values.h"

namespace tunnel_values {
namespace detail {
namespace {

constexpr std::size_t kGroups = 8;

std::optional<std::uint16_t> parse_group(std::string_view piece) {
  if (piece.empty() || piece.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

// Groups read from one side of a "::" (or from a whole text without one).
struct Groups {
  std::array<std::uint16_t, kGroups> values{};
  std::size_t count = 0;
};

// Reads pieces separated by single ":"; an empty text holds no groups. Only
// the last piece of the whole address may be a dotted IPv4 address, which
// fills two groups.
std::optional<Groups> read_groups(std::string_view part, bool ipv4_may_end) {
  Groups out;
  if (part.empty()) return out;
  while (true) {
    std::size_t colon = part.find(':');
    std::string_view piece = part.substr(0, colon);
    bool last = colon == std::string_view::npos;
    if (last && ipv4_may_end && piece.find('.') != std::string_view::npos) {
      auto v4 = parse_ipv4_bytes(piece);
      if (!v4 || out.count + 2 > kGroups) return std::nullopt;
      out.values[out.count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      out.values[out.count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      return out;
    }
    auto group = parse_group(piece);
    if (!group || out.count == kGroups) return std::nullopt;
    out.values[out.count++] = *group;
    if (last) return out;
    part.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked per digit so that a long run of digits cannot overflow.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4_bytes(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t pos = 0;
  for (std::size_t field = 0; field < out.size(); ++field) {
    if (field > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && pos - start < 3 && is_digit(text[pos])) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    std::size_t digits = pos - start;
    if (digits == 0 || (digits > 1 && text[start] == '0') || value > 255) return std::nullopt;
    out[field] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6_bytes(std::string_view text) {
  std::array<std::uint16_t, kGroups> groups{};
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto all = read_groups(text, true);
    if (!all || all->count != kGroups) return std::nullopt;
    groups = all->values;
  } else {
    std::string_view tail_text = text.substr(gap + 2);
    if (tail_text.find("::") != std::string_view::npos) return std::nullopt;
    auto head = read_groups(text.substr(0, gap), false);
    auto tail = read_groups(tail_text, true);
    // "::" stands for at least one zero group.
    if (!head || !tail || head->count + tail->count > kGroups - 1) return std::nullopt;
    for (std::size_t i = 0; i < head->count; ++i) groups[i] = head->values[i];
    for (std::size_t i = 0; i < tail->count; ++i) {
      groups[kGroups - tail->count + i] = tail->values[i];
    }
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < kGroups; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return out;
}

}  // namespace detail

namespace {

void append_dotted(std::string& out, const std::uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(bytes[i]);
  }
}

void append_hex(std::string& out, unsigned group) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned digit = (group >> shift) & 0xf;
    if (digit != 0 || started || shift == 0) {
      out += kDigits[digit];
      started = true;
    }
  }
}

bool is_ipv4_mapped(const std::array<std::uint8_t, 16>& b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xff && b[11] == 0xff;
}

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
  IpAddress out;
  if (auto v4 = detail::parse_ipv4_bytes(text)) {
    out.family = Family::kV4;
    for (std::size_t i = 0; i < v4->size(); ++i) out.bytes[i] = (*v4)[i];
    return out;
  }
  if (auto v6 = detail::parse_ipv6_bytes(text)) {
    out.family = Family::kV6;
    out.bytes = *v6;
    return out;
  }
  return std::nullopt;
}

std::string address_text(const IpAddress& address) {
  std::string out;
  const auto& b = address.bytes;
  if (address.family == Family::kV4) {
    append_dotted(out, b.data());
    return out;
  }
  if (is_ipv4_mapped(b)) {
    out = "::ffff:";
    append_dotted(out, b.data() + 12);
    return out;
  }

  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];

  // RFC 5952: compress the longest run of two or more zero groups, the first
  // one when several are equally long.
  std::size_t best_start = 0, best_len = 0;
  for (std::size_t i = 0; i < groups.size();) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < groups.size() && groups[i] == 0) ++i;
    if (i - start > best_len) {
      best_start = start;
      best_len = i - start;
    }
  }
  if (best_len < 2) best_len = 0;

  for (std::size_t i = 0; i < groups.size();) {
    if (best_len != 0 && i == best_start) {
      out += "::";
      i += best_len;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    append_hex(out, groups[i]);
    ++i;
  }
  return out;
}

}  // namespace tunnel_values
