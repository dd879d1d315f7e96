#include "config_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "tunnel_values/unicode.h"

// A strict JSON reader for exactly one record type. It follows serde_json's
// deserializer step by step (which bytes are consumed before a fault is
// reported, which faults win, how numbers are classified) because the
// wording and position of every fault is part of the helper's error text.

namespace tunnel {
namespace {

using tunnel_values::Error;
using tunnel_values::Result;

constexpr std::string_view kEofWhileParsingList = "EOF while parsing a list";
constexpr std::string_view kEofWhileParsingObject = "EOF while parsing an object";
constexpr std::string_view kEofWhileParsingString = "EOF while parsing a string";
constexpr std::string_view kEofWhileParsingValue = "EOF while parsing a value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedSomeIdent = "expected ident";
constexpr std::string_view kExpectedSomeValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeAString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";

// What a field wanted, as the fault texts name it.
constexpr std::string_view kExpectedString = "a string";
constexpr std::string_view kExpectedSequence = "a sequence";
constexpr std::string_view kExpectedU32 = "u32";
constexpr std::string_view kExpectedU16 = "u16";
constexpr std::string_view kExpectedConfig = "struct TunnelConfig";

constexpr std::size_t kFieldCount = 8;
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "private_key", "address", "dns", "mtu", "peer_public_key", "endpoint", "allowed_ips", "keepalive"};
constexpr std::size_t kDnsField = 2;

// Powers of ten exactly as the literals 1e0..1e308 round; numbers are built
// from them the same way serde_json does without its float_roundtrip
// feature, so a float shown in a fault has the same digits.
constexpr double kPow10[] = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,
    1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,  1e31,
    1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,
    1e48,  1e49,  1e50,  1e51,  1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63,
    1e64,  1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,  1e75,  1e76,  1e77,  1e78,  1e79,
    1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,  1e90,  1e91,  1e92,  1e93,  1e94,  1e95,
    1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111,
    1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127,
    1e128, 1e129, 1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142, 1e143,
    1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175,
    1e176, 1e177, 1e178, 1e179, 1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191,
    1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220, 1e221, 1e222, 1e223,
    1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255,
    1e256, 1e257, 1e258, 1e259, 1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271,
    1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287,
    1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299, 1e300, 1e301, 1e302, 1e303,
    1e304, 1e305, 1e306, 1e307, 1e308,
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether significand * 10 + digit leaves the range, as serde_json tests it.
bool overflows_u64(std::uint64_t significand, std::uint64_t digit) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return significand >= kMax / 10 && (significand > kMax / 10 || digit > kMax % 10);
}

bool overflows_i32(std::int32_t exponent, std::int32_t digit) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  return exponent >= kMax / 10 && (exponent > kMax / 10 || digit > kMax % 10);
}

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The shortest text that reads back as `value`, laid out as the ryu crate
// writes it: "1280.5", "5000000000.0", "0.0001", "1e20", "1.5e-7".
std::string float_text(double value) {
  std::string out = std::signbit(value) ? "-" : "";
  value = std::fabs(value);
  if (value == 0) return out + "0.0";
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return out + "0.0";  // cannot happen for a finite double
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent10 = 0;
  std::string_view exponent_text = scientific.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent10);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent10 + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;      // value = digits * 10^k
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Characters outside ASCII that Rust's Debug form writes as \u{...}: control,
// format, separator, private-use and unassigned code points and combining
// marks. Rust consults the full Unicode tables; these are the blocks a
// configuration value could plausibly carry (Latin, Arabic, punctuation).
constexpr std::pair<char32_t, char32_t> kEscapedRanges[] = {
    {0x80, 0xA0},     {0xAD, 0xAD},     {0x300, 0x36F},   {0x483, 0x489},     {0x600, 0x605},      {0x610, 0x61A},
    {0x61C, 0x61C},   {0x64B, 0x65F},   {0x670, 0x670},   {0x6D6, 0x6DD},     {0x6DF, 0x6E4},      {0x6E7, 0x6E8},
    {0x6EA, 0x6ED},   {0x70F, 0x70F},   {0x1680, 0x1680}, {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x206F}, {0x20D0, 0x20FF}, {0x3000, 0x3000}, {0xD800, 0xF8FF},   {0xFE00, 0xFE0F},    {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool escaped_in_debug(char32_t c) {
  for (const auto& [first, last] : kEscapedRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

void append_unicode_escape(std::string& out, char32_t c) {
  char hex[16];
  const auto [end, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
  (void)ec;
  out += "\\u{";
  out.append(hex, end);
  out += '}';
}

// The text in double quotes, escaped the way Rust's Debug for str does.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      switch (byte) {
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            append_unicode_escape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      continue;
    }
    // The reader's input is UTF-8, but a stray byte must not derail the
    // message, so it is shown as U+FFFD.
    const std::size_t start = i;
    const char32_t c = tunnel_values::next_code_point(text, i);
    if (c == tunnel_values::kNotUtf8) {
      append_unicode_escape(out, 0xFFFD);
    } else if (escaped_in_debug(c)) {
      append_unicode_escape(out, c);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

// A number as the parser classifies it before a field looks at it: a
// non-negative integer, a negative one, or anything else as a double.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;

  static Number of_float(double value) {
    Number n;
    n.kind = Kind::kFloat;
    n.float_value = value;
    return n;
  }

  std::string description() const {
    switch (kind) {
      case Kind::kUnsigned: return "integer `" + std::to_string(unsigned_value) + "`";
      case Kind::kSigned: return "integer `" + std::to_string(signed_value) + "`";
      case Kind::kFloat: break;
    }
    return "floating point `" + float_text(float_value) + "`";
  }
};

// The first fault. A fault raised by a field's own check (a duplicate, a
// missing key, a value out of range) is not placed when it is raised: it
// takes the reading position at the point where the enclosing value gives up,
// as serde_json places such faults.
struct Fault {
  std::string description;
  bool placed = false;
  std::size_t line = 0;
  std::size_t column = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<TunnelConfig> read() {
    TunnelConfig config;
    if (read_config(config) && end()) return config;
    return Error{fault_->description + " at line " + std::to_string(fault_->line) + " column " +
                 std::to_string(fault_->column)};
  }

 private:
  // -- input ---------------------------------------------------------------

  // The next byte, or -1 at the end of the text.
  int peek() const { return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1; }
  int peek_or_null() const { return std::max(peek(), 0); }
  void eat() { ++index_; }
  int next() {
    const int c = peek();
    if (c >= 0) ++index_;
    return c;
  }
  int next_or_null() { return std::max(next(), 0); }

  // Skips JSON white space and returns the byte after it, or -1.
  int skip_white_space() {
    while (true) {
      const int c = peek();
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      eat();
    }
  }

  // -- faults ----------------------------------------------------------------

  void place(Fault& fault, std::size_t index) const {
    const std::string_view before = text_.substr(0, index);
    const std::size_t last_line_feed = before.rfind('\n');
    const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
    fault.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    fault.column = index - line_start;
    fault.placed = true;
  }

  bool fail_at(std::string_view description, std::size_t index) {
    if (!fault_) {
      fault_ = Fault{std::string(description)};
      place(*fault_, index);
    }
    return false;
  }
  // A fault caused by the byte just consumed.
  bool error(std::string_view description) { return fail_at(description, index_); }
  // A fault caused by the byte not yet consumed.
  bool peek_error(std::string_view description) { return fail_at(description, std::min(text_.size(), index_ + 1)); }
  // A fault raised by a field's check; placed later by place_fault.
  bool custom(std::string description) {
    if (!fault_) fault_ = Fault{std::move(description)};
    return false;
  }
  void place_fault() {
    if (fault_ && !fault_->placed) place(*fault_, index_);
  }

  // -- the record --------------------------------------------------------------

  bool read_config(TunnelConfig& config) {
    const int c = skip_white_space();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    bool ok = false;
    if (c == '[') {
      eat();
      const bool visited = read_config_elements(config);
      const bool closed = end_array();
      ok = visited && closed;
    } else if (c == '{') {
      eat();
      const bool visited = read_config_members(config);
      const bool closed = end_object();
      ok = visited && closed;
    } else {
      return invalid_type(kExpectedConfig);
    }
    if (!ok) place_fault();
    return ok;
  }

  bool read_config_members(TunnelConfig& config) {
    std::array<bool, kFieldCount> seen{};
    bool first = true;
    std::string key;
    while (true) {
      int c = skip_white_space();
      if (c == '}') break;
      if (c == ',' && !first) {
        eat();
        c = skip_white_space();
      } else if (c < 0) {
        return peek_error(kEofWhileParsingObject);
      } else if (first) {
        first = false;
      } else {
        return peek_error(kExpectedObjectCommaOrEnd);
      }
      if (c == '"') {
        eat();
        key.clear();
        if (!parse_string(key)) return false;
      } else if (c == '}') {
        return peek_error(kTrailingComma);
      } else if (c < 0) {
        return peek_error(kEofWhileParsingValue);
      } else {
        return peek_error(kKeyMustBeAString);
      }

      const auto* known = std::find(kFieldNames.begin(), kFieldNames.end(), key);
      const std::size_t field = static_cast<std::size_t>(known - kFieldNames.begin());
      if (field < kFieldCount) {
        // Refused before its value is even looked at.
        if (seen[field]) return custom("duplicate field `" + key + "`");
        seen[field] = true;
      }
      if (!expect_colon()) return false;
      if (field == kFieldCount) {
        if (!skip_value()) return false;
      } else if (!read_field(field, config)) {
        return false;
      }
    }
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      if (field != kDnsField && !seen[field]) {
        return custom("missing field `" + std::string(kFieldNames[field]) + "`");
      }
    }
    return true;
  }

  bool read_config_elements(TunnelConfig& config) {
    bool first = true;
    for (std::size_t field = 0; field < kFieldCount; ++field) {
      const int more = next_element(first);
      if (more < 0) return false;
      if (more == 0) {
        return custom("invalid length " + std::to_string(field) + ", expected struct TunnelConfig with 8 elements");
      }
      if (!read_field(field, config)) return false;
    }
    return true;
  }

  bool read_field(std::size_t field, TunnelConfig& config) {
    std::uint64_t number = 0;
    switch (field) {
      case 0: return read_string(config.private_key);
      case 1: return read_string(config.address);
      case 2: return read_optional_string(config.dns);
      case 3:
        if (!read_unsigned(std::numeric_limits<std::uint32_t>::max(), kExpectedU32, number)) {
          return false;
        }
        config.mtu = static_cast<std::uint32_t>(number);
        return true;
      case 4: return read_string(config.peer_public_key);
      case 5: return read_string(config.endpoint);
      case 6: return read_strings(config.allowed_ips);
      default:
        if (!read_unsigned(std::numeric_limits<std::uint16_t>::max(), kExpectedU16, number)) {
          return false;
        }
        config.keepalive = static_cast<std::uint16_t>(number);
        return true;
    }
  }

  // -- typed values --------------------------------------------------------------

  bool read_string(std::string& out) {
    const int c = skip_white_space();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    if (c != '"') return invalid_type(kExpectedString);
    eat();
    out.clear();
    return parse_string(out);
  }

  bool read_optional_string(std::optional<std::string>& out) {
    if (skip_white_space() == 'n') {
      eat();
      if (!parse_ident("ull")) return false;
      out.reset();
      return true;
    }
    std::string text;
    if (!read_string(text)) return false;
    out = std::move(text);
    return true;
  }

  bool read_strings(std::vector<std::string>& out) {
    const int c = skip_white_space();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    if (c != '[') return invalid_type(kExpectedSequence);
    eat();
    bool ok = true;
    bool first = true;
    while (true) {
      const int more = next_element(first);
      if (more <= 0) {
        ok = more == 0;
        break;
      }
      std::string text;
      if (!read_string(text)) {
        ok = false;
        break;
      }
      out.push_back(std::move(text));
    }
    const bool closed = end_array();
    ok = ok && closed;
    if (!ok) place_fault();
    return ok;
  }

  bool read_unsigned(std::uint64_t max, std::string_view expected, std::uint64_t& out) {
    const int c = skip_white_space();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    Number number;
    if (c == '-') {
      eat();
      if (!parse_integer(false, number)) return false;
    } else if (is_digit(c)) {
      if (!parse_integer(true, number)) return false;
    } else {
      return invalid_type(expected);
    }
    switch (number.kind) {
      case Number::Kind::kUnsigned:
        if (number.unsigned_value <= max) {
          out = number.unsigned_value;
          return true;
        }
        custom("invalid value: " + number.description() + ", expected " + std::string(expected));
        break;
      case Number::Kind::kSigned:
        // Only negative numbers are classified as signed.
        custom("invalid value: " + number.description() + ", expected " + std::string(expected));
        break;
      case Number::Kind::kFloat:
        custom("invalid type: " + number.description() + ", expected " + std::string(expected));
        break;
    }
    place_fault();
    return false;
  }

  // Reads the value that is not of the expected kind, to name it in the fault.
  bool invalid_type(std::string_view expected) {
    std::string found;
    switch (peek_or_null()) {
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        found = "null";
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        found = "boolean `true`";
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        found = "boolean `false`";
        break;
      case '-': {
        eat();
        Number number;
        if (!parse_integer(false, number)) return false;
        found = number.description();
        break;
      }
      // clang-format off
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        // clang-format on
        Number number;
        if (!parse_integer(true, number)) return false;
        found = number.description();
        break;
      }
      case '"': {
        eat();
        std::string text;
        if (!parse_string(text)) return false;
        found = "string " + debug_text(text);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default: return peek_error(kExpectedSomeValue);
    }
    custom("invalid type: " + found + ", expected " + std::string(expected));
    place_fault();
    return false;
  }

  // -- structure -------------------------------------------------------------------

  // Moves to the next array element: 1 when one follows, 0 at the closing
  // bracket (not consumed), -1 on a fault.
  int next_element(bool& first) {
    int c = skip_white_space();
    if (c == ']') return 0;
    std::string_view fault;
    if (c == ',' && !first) {
      eat();
      c = skip_white_space();
    } else if (c < 0) {
      fault = kEofWhileParsingList;
    } else if (first) {
      first = false;
    } else {
      fault = kExpectedListCommaOrEnd;
    }
    if (fault.empty() && c == ']') fault = kTrailingComma;
    if (fault.empty() && c < 0) fault = kEofWhileParsingValue;
    if (fault.empty()) return 1;
    peek_error(fault);
    return -1;
  }

  bool expect_colon() {
    const int c = skip_white_space();
    if (c == ':') {
      eat();
      return true;
    }
    return peek_error(c < 0 ? kEofWhileParsingObject : kExpectedColon);
  }

  bool end_array() {
    const int c = skip_white_space();
    if (c == ']') {
      eat();
      return true;
    }
    if (c == ',') {
      eat();
      return peek_error(skip_white_space() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    return peek_error(c < 0 ? kEofWhileParsingList : kTrailingCharacters);
  }

  bool end_object() {
    const int c = skip_white_space();
    if (c == '}') {
      eat();
      return true;
    }
    if (c == ',') return peek_error(kTrailingComma);
    return peek_error(c < 0 ? kEofWhileParsingObject : kTrailingCharacters);
  }

  bool end() { return skip_white_space() < 0 || peek_error(kTrailingCharacters); }

  bool parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      const int c = next();
      if (c < 0) return error(kEofWhileParsingValue);
      if (c != static_cast<unsigned char>(expected)) return error(kExpectedSomeIdent);
    }
    return true;
  }

  // Skips one value of any kind. Nesting is tracked on a heap stack, so the
  // depth is bounded only by the input's length (at most 65536 bytes).
  bool skip_value() {
    std::string frames;  // the open brackets outside `enclosing`
    int enclosing = -1;
    while (true) {
      const int c = skip_white_space();
      if (c < 0) return peek_error(kEofWhileParsingValue);
      int frame = -1;
      switch (c) {
        case 'n':
          eat();
          if (!parse_ident("ull")) return false;
          break;
        case 't':
          eat();
          if (!parse_ident("rue")) return false;
          break;
        case 'f':
          eat();
          if (!parse_ident("alse")) return false;
          break;
        case '-':
          eat();
          if (!skip_integer()) return false;
          break;
        // clang-format off
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
          // clang-format on
          if (!skip_integer()) return false;
          break;
        case '"':
          eat();
          if (!skip_string()) return false;
          break;
        case '[':
        case '{':
          if (enclosing >= 0) frames += static_cast<char>(enclosing);
          enclosing = -1;
          eat();
          frame = c;
          break;
        default: return peek_error(kExpectedSomeValue);
      }

      bool accept_comma = true;
      if (frame >= 0) {
        accept_comma = false;
      } else if (enclosing >= 0) {
        frame = enclosing;
        enclosing = -1;
      } else if (!frames.empty()) {
        frame = frames.back();
        frames.pop_back();
      } else {
        return true;
      }

      while (true) {
        const int d = skip_white_space();
        if (d == ',' && accept_comma) {
          eat();
          break;
        }
        const bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
        if (!closes) {
          if (d < 0) return peek_error(frame == '[' ? kEofWhileParsingList : kEofWhileParsingObject);
          if (!accept_comma) break;
          return peek_error(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        }
        eat();
        if (frames.empty()) return true;
        frame = frames.back();
        frames.pop_back();
        accept_comma = true;
      }

      if (frame == '{') {
        const int d = skip_white_space();
        if (d != '"') return peek_error(d < 0 ? kEofWhileParsingObject : kKeyMustBeAString);
        eat();
        if (!skip_string()) return false;
        if (!expect_colon()) return false;
      }
      enclosing = frame;
    }
  }

  // -- numbers -----------------------------------------------------------------------

  bool parse_integer(bool positive, Number& out) {
    const int c = next();
    if (c < 0) return error(kEofWhileParsingValue);
    if (c == '0') {
      // Only one leading zero.
      if (is_digit(peek_or_null())) return peek_error(kInvalidNumber);
      return parse_number(positive, 0, out);
    }
    if (!is_digit(c)) return error(kInvalidNumber);
    std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
    while (true) {
      const int d = peek_or_null();
      if (!is_digit(d)) return parse_number(positive, significand, out);
      const auto digit = static_cast<std::uint64_t>(d - '0');
      if (overflows_u64(significand, digit)) {
        double value = 0;
        if (!parse_long_integer(positive, significand, value)) return false;
        out = Number::of_float(value);
        return true;
      }
      eat();
      significand = significand * 10 + digit;
    }
  }

  bool parse_number(bool positive, std::uint64_t significand, Number& out) {
    const int c = peek_or_null();
    double value = 0;
    if (c == '.') {
      if (!parse_decimal(positive, significand, 0, value)) return false;
      out = Number::of_float(value);
    } else if (c == 'e' || c == 'E') {
      if (!parse_exponent(positive, significand, 0, value)) return false;
      out = Number::of_float(value);
    } else if (positive) {
      out.kind = Number::Kind::kUnsigned;
      out.unsigned_value = significand;
    } else {
      const auto negated = static_cast<std::int64_t>(0 - significand);
      if (negated >= 0) {
        // Below the signed range, or "-0".
        out = Number::of_float(-static_cast<double>(significand));
      } else {
        out.kind = Number::Kind::kSigned;
        out.signed_value = negated;
      }
    }
    return true;
  }

  bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent_before, double& out) {
    eat();  // '.'
    std::int32_t exponent_after = 0;
    while (is_digit(peek_or_null())) {
      const auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
      if (overflows_u64(significand, digit)) {
        // Further digits cannot change the value any more.
        while (is_digit(peek_or_null())) eat();
        const std::int32_t exponent = exponent_before + exponent_after;
        const int c = peek_or_null();
        if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
        return from_parts(positive, significand, exponent, out);
      }
      eat();
      significand = significand * 10 + digit;
      --exponent_after;
    }
    if (exponent_after == 0) {
      return peek_error(peek() < 0 ? kEofWhileParsingValue : kInvalidNumber);
    }
    const std::int32_t exponent = exponent_before + exponent_after;
    const int c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent, out);
    return from_parts(positive, significand, exponent, out);
  }

  bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exponent, double& out) {
    eat();  // 'e' or 'E'
    bool positive_exponent = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exponent = false;
    }
    const int c = next();
    if (c < 0) return error(kEofWhileParsingValue);
    if (!is_digit(c)) return error(kInvalidNumber);
    std::int32_t exponent = c - '0';
    while (is_digit(peek_or_null())) {
      const std::int32_t digit = peek_or_null() - '0';
      eat();
      if (overflows_i32(exponent, digit)) {
        // Too large to be anything but zero or out of range.
        if (significand != 0 && positive_exponent) return error(kNumberOutOfRange);
        while (is_digit(peek_or_null())) eat();
        out = positive ? 0.0 : -0.0;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
    const std::int32_t final_exponent =
        positive_exponent ? saturating_add(starting_exponent, exponent) : saturating_add(starting_exponent, -exponent);
    return from_parts(positive, significand, final_exponent, out);
  }

  bool parse_long_integer(bool positive, std::uint64_t significand, double& out) {
    std::int32_t exponent = 0;
    while (true) {
      const int c = peek_or_null();
      if (is_digit(c)) {
        eat();
        ++exponent;
      } else if (c == '.') {
        return parse_decimal(positive, significand, exponent, out);
      } else if (c == 'e' || c == 'E') {
        return parse_exponent(positive, significand, exponent, out);
      } else {
        return from_parts(positive, significand, exponent, out);
      }
    }
  }

  bool from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
    double value = static_cast<double>(significand);
    constexpr std::uint32_t kTableEnd = sizeof kPow10 / sizeof kPow10[0];
    while (true) {
      const std::uint32_t magnitude =
          exponent < 0 ? 0u - static_cast<std::uint32_t>(exponent) : static_cast<std::uint32_t>(exponent);
      if (magnitude < kTableEnd) {
        if (exponent >= 0) {
          value *= kPow10[magnitude];
          if (std::isinf(value)) return error(kNumberOutOfRange);
        } else {
          value /= kPow10[magnitude];
        }
        break;
      }
      if (value == 0) break;
      if (exponent >= 0) return error(kNumberOutOfRange);
      value /= 1e308;
      exponent += 308;
    }
    out = positive ? value : -value;
    return true;
  }

  bool skip_integer() {
    const int c = next_or_null();
    if (c == '0') {
      if (is_digit(peek_or_null())) return peek_error(kInvalidNumber);
    } else if (is_digit(c)) {
      while (is_digit(peek_or_null())) eat();
    } else {
      return error(kInvalidNumber);
    }
    const int d = peek_or_null();
    if (d == '.') {
      eat();
      if (!is_digit(peek_or_null())) return peek_error(kInvalidNumber);
      while (is_digit(peek_or_null())) eat();
      const int e = peek_or_null();
      return (e != 'e' && e != 'E') || skip_exponent();
    }
    return (d != 'e' && d != 'E') || skip_exponent();
  }

  bool skip_exponent() {
    eat();  // 'e' or 'E'
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    if (!is_digit(next_or_null())) return error(kInvalidNumber);
    while (is_digit(peek_or_null())) eat();
    return true;
  }

  // -- strings -----------------------------------------------------------------------

  // Moves to the next '"', '\\' or control byte, or to the end of the text.
  void skip_plain_bytes() {
    while (index_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) return;
      ++index_;
    }
  }

  // Reads the rest of a string whose opening quote has been consumed,
  // unescaping it into `out`.
  bool parse_string(std::string& out) {
    std::size_t start = index_;
    while (true) {
      skip_plain_bytes();
      if (index_ == text_.size()) return error(kEofWhileParsingString);
      const char c = text_[index_];
      out.append(text_.substr(start, index_ - start));
      ++index_;
      if (c == '"') return true;
      if (c != '\\') return error(kControlCharacter);
      if (!parse_escape(out)) return false;
      start = index_;
    }
  }

  bool parse_escape(std::string& out) {
    const int c = next();
    switch (c) {
      case -1: return error(kEofWhileParsingString);
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return error(kInvalidEscape);
    }
    std::uint32_t unit = 0;
    if (!decode_hex_escape(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return error(kLoneLeadingSurrogate);
    if (unit < 0xD800 || unit > 0xDBFF) {
      tunnel_values::append_utf8(out, unit);
      return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (const char expected : {'\\', 'u'}) {
      const int d = peek();
      if (d < 0) return error(kEofWhileParsingString);
      eat();
      if (d != expected) return error(kUnexpectedEndOfHexEscape);
    }
    std::uint32_t trailing = 0;
    if (!decode_hex_escape(trailing)) return false;
    if (trailing < 0xDC00 || trailing > 0xDFFF) return error(kLoneLeadingSurrogate);
    tunnel_values::append_utf8(out, 0x10000 + (((unit - 0xD800) << 10) | (trailing - 0xDC00)));
    return true;
  }

  // All four characters are taken before any is judged, so a bad digit is
  // reported after the fourth, wherever it stands.
  bool decode_hex_escape(std::uint32_t& out) {
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return error(kEofWhileParsingString);
    }
    std::uint32_t value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      const int digit = tunnel_values::hex_value(text_[index_]);
      ++index_;
      valid = valid && digit >= 0;
      value = (value << 4) | static_cast<std::uint32_t>(digit & 0xF);
    }
    if (!valid) return error(kInvalidEscape);
    out = value;
    return true;
  }

  // Like parse_string, but keeps nothing and accepts any \u escape. A control
  // byte is reported before it is consumed, as serde_json does here.
  bool skip_string() {
    while (true) {
      skip_plain_bytes();
      if (index_ == text_.size()) return error(kEofWhileParsingString);
      const char c = text_[index_];
      if (c == '"') {
        ++index_;
        return true;
      }
      if (c != '\\') return error(kControlCharacter);
      ++index_;
      const int d = next();
      switch (d) {
        case -1: return error(kEofWhileParsingString);
        // clang-format off
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        // clang-format on
        case 'u': {
          std::uint32_t unit = 0;
          if (!decode_hex_escape(unit)) return false;
          break;
        }
        default: return error(kInvalidEscape);
      }
    }
  }

  std::string_view text_;
  std::size_t index_ = 0;
  std::optional<Fault> fault_;
};

}  // namespace

Result<TunnelConfig> read_tunnel_config(std::string_view text) { return Reader(text).read(); }

}  // namespace tunnel
