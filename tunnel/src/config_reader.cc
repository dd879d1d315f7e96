#include "config_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tunnel_values/record.h"
#include "tunnel_values/unicode.h"

// The helper's own strict JSON reader. The record layer (tunnel_values/
// record.h) decides what makes a TunnelConfig; this reader gives it the
// pieces of the text and words and places every fault. A fault is reported
// where it is found, with the bytes the reader has taken by then: a syntax
// fault at the byte that breaks the text, a fault of the record or of a
// field's value where the value that holds it gives up.

namespace tunnel {
namespace {

using tunnel_values::Error;
using tunnel_values::Next;
using tunnel_values::Result;
using tunnel_values::Shape;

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

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A double in a fault: its shortest digits that read back as the same
// value, plainly from 0.00001 up to below 1e16 ("1280.5", "5000000000.0"),
// with an exponent outside that ("1.5e-7", "1.8446744073709552e19").
std::string float_text(double value) {
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16);
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                     plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, written.ptr);
  if (plain) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // "e+19" as "e19", "e-07" as "e-7".
  const std::size_t e = text.find('e');
  const bool negative = text[e + 1] == '-';
  const std::size_t digits = text.find_first_not_of('0', e + 2);
  return text.substr(0, e + 1) + (negative ? "-" : "") + text.substr(digits);
}

void append_unicode_escape(std::string& out, char32_t c) {
  char hex[16];
  const auto written = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
  out += "\\u{";
  out.append(hex, written.ptr);
  out += '}';
}

// A text in a fault, in double quotes and on one line, with what cannot be
// seen shown: a quotation mark and a backslash escaped, tab, line feed,
// carriage return and NUL by their letters, every other control character
// and every white space but the plain space as \u{hex}, and a byte that is
// no UTF-8 as \u{fffd}.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = tunnel_values::next_code_point(text, i);
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case tunnel_values::kNotUtf8: append_unicode_escape(out, 0xFFFD); break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c != ' ' && tunnel_values::is_white_space(c))) {
          append_unicode_escape(out, c);
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
  out += '"';
  return out;
}

// A number as a field sees it: a whole number that fits 64 bits (unsigned
// when not negative) or else a double.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat };
  Kind kind = Kind::kUnsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;

  std::string description() const {
    switch (kind) {
      case Kind::kUnsigned: return "integer `" + std::to_string(unsigned_value) + "`";
      case Kind::kSigned: return "integer `" + std::to_string(signed_value) + "`";
      case Kind::kFloat: break;
    }
    return "floating point `" + float_text(float_value) + "`";
  }
};

// The first fault. A fault of the record or of a field's value (a duplicate,
// a missing key, a value out of range) is not placed when it is raised: it
// takes the reading position at the point where the enclosing value gives up.
struct Fault {
  std::string description;
  bool placed = false;
  std::size_t line = 0;
  std::size_t column = 0;
};

// The reader the record layer reads a TunnelConfig from (the Source of
// tunnel_values/record.h).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<TunnelConfig> read() {
    TunnelConfig config;
    if (tunnel_values::read_record(*this, config) && end()) return config;
    return Error{fault_->description + " at line " + std::to_string(fault_->line) + " column " +
                 std::to_string(fault_->column)};
  }

  // -- what the record layer asks for ----------------------------------------------

  Shape open_record(std::string_view name) {
    const int c = skip_white_space();
    if (c == '[' || c == '{') {
      eat();
      first_.push_back(true);
      return c == '[' ? Shape::kArray : Shape::kObject;
    }
    if (c < 0) {
      peek_error(kEofWhileParsingValue);
    } else {
      invalid_type("struct " + std::string(name));
    }
    return Shape::kNeither;
  }

  bool close_record(Shape shape, bool ok) {
    first_.pop_back();
    const bool closed = shape == Shape::kArray ? end_array() : end_object();
    return placed(ok && closed);
  }

  Next next_key(std::string& key) {
    int c = skip_white_space();
    if (c == '}') return Next::kNo;
    if (c == ',' && !first_.back()) {
      eat();
      c = skip_white_space();
    } else if (c < 0) {
      return fault(kEofWhileParsingObject);
    } else if (first_.back()) {
      first_.back() = false;
    } else {
      return fault(kExpectedObjectCommaOrEnd);
    }
    if (c == '"') {
      eat();
      key.clear();
      return parse_string(key) ? Next::kYes : Next::kFault;
    }
    if (c == '}') return fault(kTrailingComma);
    return fault(c < 0 ? kEofWhileParsingValue : kKeyMustBeAString);
  }

  bool to_value() {
    const int c = skip_white_space();
    if (c == ':') {
      eat();
      return true;
    }
    return peek_error(c < 0 ? kEofWhileParsingObject : kExpectedColon);
  }

  Next next_element() {
    int c = skip_white_space();
    if (c == ']') return Next::kNo;
    std::string_view problem;
    if (c == ',' && !first_.back()) {
      eat();
      c = skip_white_space();
    } else if (c < 0) {
      problem = kEofWhileParsingList;
    } else if (first_.back()) {
      first_.back() = false;
    } else {
      problem = kExpectedListCommaOrEnd;
    }
    if (problem.empty() && c == ']') problem = kTrailingComma;
    if (problem.empty() && c < 0) problem = kEofWhileParsingValue;
    if (problem.empty()) return Next::kYes;
    return fault(problem);
  }

  Next null() {
    if (skip_white_space() != 'n') return Next::kNo;
    eat();
    return parse_ident("ull") ? Next::kYes : Next::kFault;
  }

  bool open_list() {
    const int c = skip_white_space();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    if (c != '[') return invalid_type(kExpectedSequence);
    eat();
    first_.push_back(true);
    return true;
  }

  bool close_list(bool ok) {
    first_.pop_back();
    const bool closed = end_array();
    return placed(ok && closed);
  }

  bool read(std::string& out) {
    const int c = skip_white_space();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    if (c != '"') return invalid_type(kExpectedString);
    eat();
    out.clear();
    return parse_string(out);
  }

  // An unsigned field: a whole number from 0 to the most its type holds,
  // which faults name "u16", "u32" and so on.
  template <std::unsigned_integral T>
  bool read(T& out) {
    const std::string expected = "u" + std::to_string(std::numeric_limits<T>::digits);
    const int c = skip_white_space();
    if (c < 0) return peek_error(kEofWhileParsingValue);
    if (c != '-' && !is_digit(c)) return invalid_type(expected);
    Number number;
    if (!parse_number(number)) return false;
    if (number.kind == Number::Kind::kUnsigned && number.unsigned_value <= std::numeric_limits<T>::max()) {
      out = static_cast<T>(number.unsigned_value);
      return true;
    }
    const char* fault = number.kind == Number::Kind::kFloat ? "invalid type: " : "invalid value: ";
    custom(fault + number.description() + ", expected " + expected);
    place_fault();
    return false;
  }

  bool duplicate_key(std::string_view key) { return custom("duplicate field `" + std::string(key) + "`"); }
  bool missing_key(std::string_view key) { return custom("missing field `" + std::string(key) + "`"); }
  bool too_few_elements(std::string_view name, std::size_t count, std::size_t fields) {
    return custom("invalid length " + std::to_string(count) + ", expected struct " + std::string(name) + " with " +
                  std::to_string(fields) + " elements");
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
        // clang-format off
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
          // clang-format on
          if (!scan_number()) return false;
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
      } else if (!frames.empty()) {
        frame = static_cast<unsigned char>(frames.back());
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
        frame = static_cast<unsigned char>(frames.back());
        frames.pop_back();
        accept_comma = true;
      }

      if (frame == '{') {
        const int d = skip_white_space();
        if (d != '"') return peek_error(d < 0 ? kEofWhileParsingObject : kKeyMustBeAString);
        eat();
        if (!skip_string()) return false;
        if (!to_value()) return false;
      }
      enclosing = frame;
    }
  }

  bool end() { return skip_white_space() < 0 || peek_error(kTrailingCharacters); }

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
  void skip_digits() {
    while (is_digit(peek())) eat();
  }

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
  // A fault caused by the byte just taken.
  bool error(std::string_view description) { return fail_at(description, index_); }
  // A fault caused by the byte not yet taken.
  bool peek_error(std::string_view description) { return fail_at(description, std::min(text_.size(), index_ + 1)); }
  Next fault(std::string_view description) {
    peek_error(description);
    return Next::kFault;
  }
  // A fault of the record or of a value; placed later by place_fault.
  bool custom(std::string description) {
    if (!fault_) fault_ = Fault{std::move(description)};
    return false;
  }
  void place_fault() {
    if (fault_ && !fault_->placed) place(*fault_, index_);
  }
  // Where a value that holds others gives up: a fault not yet placed takes
  // the position reached.
  bool placed(bool ok) {
    if (!ok) place_fault();
    return ok;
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
      // clang-format off
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        // clang-format on
        Number number;
        if (!parse_number(number)) return false;
        found = number.description();
        break;
      }
      case '"': {
        eat();
        std::string text;
        if (!parse_string(text)) return false;
        found = "string " + quoted_text(text);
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

  bool parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      const int c = next();
      if (c < 0) return error(kEofWhileParsingValue);
      if (c != static_cast<unsigned char>(expected)) return error(kExpectedSomeIdent);
    }
    return true;
  }

  // -- numbers -----------------------------------------------------------------------

  // Takes the text of one number at '-' or a digit; `integral` tells
  // whether it has neither a fraction nor an exponent.
  bool scan_number(bool& integral) {
    if (peek() == '-') eat();
    const int first = next();
    if (first < 0) return error(kEofWhileParsingValue);
    if (!is_digit(first)) return error(kInvalidNumber);
    // Only one leading zero.
    if (first == '0' && is_digit(peek())) return peek_error(kInvalidNumber);
    skip_digits();
    integral = true;
    if (peek() == '.') {
      eat();
      if (!is_digit(peek())) return peek_error(peek() < 0 ? kEofWhileParsingValue : kInvalidNumber);
      skip_digits();
      integral = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      eat();
      if (peek() == '+' || peek() == '-') eat();
      const int digit = next();
      if (digit < 0) return error(kEofWhileParsingValue);
      if (!is_digit(digit)) return error(kInvalidNumber);
      skip_digits();
      integral = false;
    }
    return true;
  }

  bool scan_number() {
    bool integral = false;
    return scan_number(integral);
  }

  // Reads a number at '-' or a digit, as a field sees it.
  bool parse_number(Number& out) {
    const std::size_t start = index_;
    bool integral = false;
    if (!scan_number(integral)) return false;
    const std::string_view written = text_.substr(start, index_ - start);
    const bool negative = written.front() == '-';
    if (integral) {
      const std::string_view digits = written.substr(negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      if (std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec == std::errc()) {
        constexpr std::uint64_t kMostNegative = std::uint64_t{1} << 63;  // of a signed 64-bit number
        if (!negative) {
          out.kind = Number::Kind::kUnsigned;
          out.unsigned_value = magnitude;
          return true;
        }
        if (magnitude != 0 && magnitude <= kMostNegative) {
          out.kind = Number::Kind::kSigned;
          out.signed_value = static_cast<std::int64_t>(0 - magnitude);
          return true;
        }
      }
    }
    // A fraction, an exponent, "-0", or a whole number beyond 64 bits.
    out.kind = Number::Kind::kFloat;
    if (std::from_chars(written.data(), written.data() + written.size(), out.float_value).ec != std::errc()) {
      return error(kNumberOutOfRange);
    }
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
  // byte is reported before it is taken.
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
  // Per open record or list: whether no element or member has come yet.
  std::vector<bool> first_;
};

}  // namespace

Result<TunnelConfig> read_tunnel_config(std::string_view text) { return Reader(text).read(); }

}  // namespace tunnel
