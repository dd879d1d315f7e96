#pragma once

// The desktop program's JSON form of the records laid out in
// tunnel_values/record.h: the one compact text it writes of a record (the
// session file, the helper's `up` input), and the reading of a record from
// a JSON text that came from outside, in one pass of the guarded parse of
// json_input.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel_values/record.h"

namespace kv {

// JSON without any white space: texts with the standard escapes (quotation
// mark, backslash, control characters) and every other character as UTF-8,
// a byte that is no UTF-8 as U+FFFD; numbers in decimal. The writer that
// tunnel_values::write_record asks for.
class CompactJsonWriter {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view key) {
    value(key);
    text_ += ':';
    first_ = true;
  }
  void null() {
    separate();
    text_ += "null";
  }
  void value(std::string_view text);
  void value(std::uint64_t number) {
    separate();
    text_ += std::to_string(number);
  }

  [[nodiscard]] std::string take() { return std::move(text_); }

 private:
  void separate() {
    if (!first_) text_ += ',';
    first_ = false;
  }
  void open(char bracket) {
    separate();
    text_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    text_ += bracket;
    first_ = false;
  }

  std::string text_;
  bool first_ = true;  // nothing yet in the open object or array, or right after a key
};

// The pieces of one JSON text, read in a single pass: the reader that
// tunnel_values::read_record asks for. It keeps no fault text; any fault
// makes the whole reading fail. Stricter than the record rule: in a
// record's own object any key that comes a second time is a fault, a key
// that is no field's too (the session file's rule); the objects inside a
// skipped value are not looked into.
class JsonEvents {
 public:
  enum class Kind { kNull, kText, kOther, kBeginObject, kKey, kEndObject, kBeginArray, kEndArray, kEnd };
  struct Event {
    Kind kind;
    std::string text;  // of a key or a text
  };

  // The events of `text`, or absent when it is no JSON text (the rules of
  // parse_json in json_input.h).
  [[nodiscard]] static std::optional<JsonEvents> of(std::string_view text);

  tunnel_values::Shape open_record(std::string_view /*name*/) {
    const Kind kind = peek();
    if (kind != Kind::kBeginObject && kind != Kind::kBeginArray) return tunnel_values::Shape::kNeither;
    ++next_;
    keys_seen_.emplace_back();
    return kind == Kind::kBeginArray ? tunnel_values::Shape::kArray : tunnel_values::Shape::kObject;
  }
  bool close_record(tunnel_values::Shape shape, bool ok) {
    keys_seen_.pop_back();
    return ok && take(shape == tunnel_values::Shape::kArray ? Kind::kEndArray : Kind::kEndObject);
  }
  tunnel_values::Next next_key(std::string& key) {
    if (peek() == Kind::kEndObject) return tunnel_values::Next::kNo;
    if (peek() != Kind::kKey) return tunnel_values::Next::kFault;
    key = std::move(events_[next_++].text);
    if (!keys_seen_.back().insert(key).second) return tunnel_values::Next::kFault;
    return tunnel_values::Next::kYes;
  }
  bool to_value() { return true; }
  bool skip_value();
  tunnel_values::Next next_element() {
    return peek() == Kind::kEndArray ? tunnel_values::Next::kNo : tunnel_values::Next::kYes;
  }
  tunnel_values::Next null() { return take(Kind::kNull) ? tunnel_values::Next::kYes : tunnel_values::Next::kNo; }
  bool read(std::string& out) {
    if (peek() != Kind::kText) return false;
    out = std::move(events_[next_++].text);
    return true;
  }
  bool duplicate_key(std::string_view /*key*/) { return false; }
  bool missing_key(std::string_view /*key*/) { return false; }
  bool too_few_elements(std::string_view /*name*/, std::size_t /*count*/, std::size_t /*fields*/) { return false; }

  [[nodiscard]] bool at_end() const { return next_ == events_.size(); }

 private:
  explicit JsonEvents(std::vector<Event> events) : events_(std::move(events)) {}

  Kind peek() const { return next_ < events_.size() ? events_[next_].kind : Kind::kEnd; }
  bool take(Kind kind) {
    if (peek() != kind) return false;
    ++next_;
    return true;
  }

  std::vector<Event> events_;
  std::size_t next_ = 0;
  std::vector<std::set<std::string>> keys_seen_;  // of each record open now, the innermost last
};

// The record as one compact JSON object, keys in field order.
template <tunnel_values::LaidOut Record>
[[nodiscard]] std::string record_json(const Record& record) {
  CompactJsonWriter out;
  tunnel_values::write_record(out, record);
  return out.take();
}

// The record that `text` holds as a whole, by the record rules; absent on
// any fault.
template <tunnel_values::LaidOut Record>
[[nodiscard]] std::optional<Record> read_record_json(std::string_view text) {
  std::optional<JsonEvents> events = JsonEvents::of(text);
  if (!events) return std::nullopt;
  Record record;
  if (!tunnel_values::read_record(*events, record) || !events->at_end()) return std::nullopt;
  return record;
}

}  // namespace kv
