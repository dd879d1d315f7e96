/*
 * Wraps the JSON library's parse so that outside texts fail quietly: the prefix and NUL check runs
 * first, then a parse whose failure comes back as absent or false.
 */
#include "json_input.h"

namespace kv {

namespace {

// What the grammar refuses and the library would not (see json_input.h).
bool library_would_misread(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view text) {
  if (library_would_misread(text)) return std::nullopt;
  try {
    // False asks for a discarded value instead of an exception on bad syntax; the catch covers
    // anything else the parse throws.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

bool parse_json_events(std::string_view text, nlohmann::json_sax<nlohmann::json>& events) {
  if (library_would_misread(text)) return false;
  try {
    // The final true makes the parse strict: anything but white space after the value fails it.
    return nlohmann::json::sax_parse(text, &events, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    return false;
  }
}

}  // namespace kv
