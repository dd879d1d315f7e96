/*
 * Holds the out-of-line parts of the JSON record reader and writer: JsonEvents::of runs the
 * guarded event parse into an EventList, which flattens each callback into a kind and a moved
 * text, and the JsonEvents cursor then walks that list.
 */
#include "json_record.h"

#include <nlohmann/json.hpp>

#include "json_input.h"

namespace kv {

namespace {

using nlohmann::json;

// Keeps every piece the parse reads, in order.
class EventList : public nlohmann::json_sax<json> {
 public:
  using Kind = JsonEvents::Kind;

  bool null() override { return add(Kind::kNull); }
  // Booleans, numbers and binary all become kOther with no text: the reader tells only nulls,
  // texts and structure apart.
  bool boolean(bool) override { return add(Kind::kOther); }
  bool number_integer(number_integer_t) override { return add(Kind::kOther); }
  bool number_unsigned(number_unsigned_t) override { return add(Kind::kOther); }
  bool number_float(number_float_t, const string_t&) override { return add(Kind::kOther); }
  bool string(string_t& text) override { return add(Kind::kText, std::move(text)); }
  bool binary(binary_t&) override { return add(Kind::kOther); }
  bool start_object(std::size_t) override { return add(Kind::kBeginObject); }
  bool key(string_t& name) override { return add(Kind::kKey, std::move(name)); }
  bool end_object() override { return add(Kind::kEndObject); }
  bool start_array(std::size_t) override { return add(Kind::kBeginArray); }
  bool end_array() override { return add(Kind::kEndArray); }
  // Returning false stops the parse, so parse_json_events returns false and of returns absent.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  std::vector<JsonEvents::Event> events;

 private:
  bool add(Kind kind, std::string text = {}) {
    events.push_back(JsonEvents::Event{kind, std::move(text)});
    return true;
  }
};

}  // namespace

void CompactJsonWriter::value(std::string_view text) {
  separate();
  // Indent -1 writes no white space, and false keeps non-ASCII characters as UTF-8 rather than
  // escaping them.
  text_ += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<JsonEvents> JsonEvents::of(std::string_view text) {
  EventList list;
  if (!parse_json_events(text, list)) return std::nullopt;
  return JsonEvents(std::move(list.events));
}

bool JsonEvents::skip_value() {
  std::size_t depth = 0;
  // One value is taken whole: at a scalar depth stays 0 and one event goes; at [1,[2]] six go,
  // depth running 1,1,2,2,1,0; running out first returns false.
  do {
    const Kind kind = peek();
    if (kind == Kind::kEnd) return false;
    ++next_;
    if (kind == Kind::kBeginObject || kind == Kind::kBeginArray) ++depth;
    if (kind == Kind::kEndObject || kind == Kind::kEndArray) --depth;
  } while (depth > 0);
  return true;
}

}  // namespace kv
