/*
 * Parses the text the service and the system hand out, with no I/O of its own. ini_value walks a
 * WireGuard configuration line by line, tracking the current section. device_name turns the
 * hostname file's text into a registration name. id_text turns a JSON id into text, and
 * balance_positive checks /api/me's balance field.
 */
#include "config_text.h"

#include <cstdint>
#include <vector>

#include "tunnel_values/tunnel_values.h"
#include "unicode_text.h"

namespace kv {

namespace {

// Lower-cases a section name for the comparison with "interface" or "peer".
// ASCII lower-casing gives the same matches as full Unicode lower-casing
// here: no non-ASCII character lower-cases to a text made of those letters.
std::string section_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The code points of valid UTF-8 with the byte length of each; absent for
// invalid UTF-8.
struct CodePoint {
  char32_t value;
  std::size_t offset;
  std::size_t length;
};

// Fails as a whole on the first byte sequence that is not UTF-8, so callers treat the text as
// all-or-nothing.
std::optional<std::vector<CodePoint>> decode_utf8(std::string_view bytes) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t offset = i;
    const char32_t value = next_code_point(bytes, i);
    if (value == kNotUtf8) return std::nullopt;
    out.push_back({value, offset, i - offset});
  }
  return out;
}

}  // namespace

std::optional<std::string> ini_value(std::string_view text, std::string_view section, std::string_view key) {
  std::optional<std::string> current;  // absent before the first header
  std::size_t start = 0;
  // Using `<=` makes a last line without a newline still get read. After the final line, `end`
  // equals the size, `start` becomes size+1 and the loop stops.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The comment is cut before trimming, so "Key = v # note" gives the value "v".
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = tunnel_values::trim(line);
    // A header replaces the current section even when it names neither "interface" nor "peer",
    // which ends any match until the next header.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = section_name(tunnel_values::trim(line.substr(1, line.size() - 2)));
      continue;
    }
    if (!current || *current != section) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The first matching key returns at once. "Key =" yields a present but empty string.
    if (equal_ascii_case(tunnel_values::trim(line.substr(0, eq)), key)) {
      return std::string(tunnel_values::trim(line.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

std::string device_name(std::string_view hostname_text) {
  auto points = decode_utf8(hostname_text);
  if (!points) return "Linux";  // not text: read as nothing
  std::string_view trimmed = tunnel_values::trim(hostname_text);
  // trim returns a view into hostname_text, so the pointer difference gives the byte offset of the
  // trimmed part within the decoded points.
  std::size_t first = static_cast<std::size_t>(trimmed.data() - hostname_text.data());
  std::size_t last = first + trimmed.size();
  std::string host;
  std::size_t kept = 0;
  for (const CodePoint& point : *points) {
    if (point.offset < first || point.offset >= last) continue;
    // C0 controls, DEL and C1 controls are skipped and do not count toward the 22 kept.
    if (point.value <= 0x1F || (point.value >= 0x7F && point.value <= 0x9F)) continue;
    // Keeps at most 22 code points, not bytes. "  my-pc\n" gives "Linux (my-pc)".
    if (kept == 22) break;
    host.append(hostname_text.substr(point.offset, point.length));
    ++kept;
  }
  // A name that is blank or made only of control characters gives plain "Linux".
  if (host.empty()) return "Linux";
  return "Linux (" + host + ")";
}

std::string id_text(const nlohmann::json& id) {
  if (id.is_string()) return id.get<std::string>();
  return id.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool balance_positive(const nlohmann::json& me) {
  if (!me.is_object()) return false;
  auto it = me.find("balance_bytes");
  if (it == me.end()) return false;
  // nlohmann stores positive integers as unsigned, so this branch decides negative ones: -5 is
  // false. The next branch gives 5 true, 0 false and 2^63 false, and a float such as 1.0 reaches
  // neither branch.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>() >= 1;
  if (it->is_number_unsigned()) {
    std::uint64_t value = it->get<std::uint64_t>();
    return value >= 1 && value <= 9223372036854775807ULL;
  }
  return false;
}

}  // namespace kv
