#pragma once

// Parsing one JSON text that came from outside: the saved session, the
// service's answers and the public address sources' answers all go through
// here, so that they agree on what a JSON text is.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kv {

// `text` as one JSON value (RFC 8259), with only JSON's own white space
// around it; absent otherwise. Two things the JSON library would let through
// are refused: a byte order mark before the value (the library skips one;
// the grammar has none) and a NUL byte anywhere (the library takes it for the
// end of the input and would read `{"a":1}\0junk` as that object; in JSON a
// raw NUL is never valid). Never throws.
[[nodiscard]] std::optional<nlohmann::json> parse_json(std::string_view text);

// The same parse of the same texts, handing each piece of the value to
// `events` as it is read instead of building the value; false for every
// text that parse_json refuses, or when `events` stops the parse. Never
// throws.
[[nodiscard]] bool parse_json_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& events);

}  // namespace kv
