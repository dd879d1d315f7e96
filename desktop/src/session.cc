#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_input.h"
#include "tunnel_values/descriptor.h"
#include "whole_file.h"

namespace kv {

namespace {

using nlohmann::json;
using tunnel_values::UniqueFd;
using tunnel_values::write_all;

std::string json_text(const std::string& value) {
  return json(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string optional_text(const std::optional<std::string>& value) {
  return value ? json_text(*value) : std::string("null");
}

// Checks what nlohmann's DOM parser lets through silently: a key repeated in
// the session object or in the device (whichever form holds them). Keys of
// skipped values may repeat; they are plain JSON there.
class DuplicateKeyCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool start_object(std::size_t) override {
    bool checked = stack_.empty() || is_device_slot();
    if (!value()) return false;
    stack_.push_back(Frame{true, checked, {}, {}, 0});
    return true;
  }
  bool key(string_t& name) override {
    Frame& frame = stack_.back();
    if (frame.checked && !frame.keys.insert(name).second) return false;
    frame.last_key = name;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!value()) return false;
    stack_.push_back(Frame{false, false, {}, {}, 0});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool object;
    bool checked;
    std::set<std::string> keys;
    std::string last_key;
    std::size_t elements;  // values seen so far in an array
  };

  // The next value is the device: under "device" in the session object, or
  // the third element of the session array.
  bool is_device_slot() const {
    if (stack_.size() != 1) return false;
    const Frame& root = stack_.front();
    return root.object ? root.last_key == "device" : root.elements == 2;
  }

  // Counts a value (scalar or container start) in the enclosing array.
  bool value() {
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().elements;
    return true;
  }

  std::vector<Frame> stack_;
};

// A JSON string gives its text, null gives absent; anything else is a fault.
bool read_optional_text(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_required_text(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

constexpr const char* kDeviceKeys[] = {"id", "private_key", "address", "dns", "peer_public_key", "endpoint"};

bool read_device_field(std::size_t index, const json& value, Device& device) {
  switch (index) {
    case 0: return read_required_text(value, device.id);
    case 1: return read_required_text(value, device.private_key);
    case 2: return read_required_text(value, device.address);
    case 3: return read_optional_text(value, device.dns);
    case 4: return read_required_text(value, device.peer_public_key);
    default: return read_required_text(value, device.endpoint);
  }
}

bool read_device(const json& value, std::optional<Device>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  Device device;
  if (value.is_array()) {
    if (value.size() != 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
      if (!read_device_field(i, value[i], device)) return false;
    }
  } else if (value.is_object()) {
    for (std::size_t i = 0; i < 6; ++i) {
      auto it = value.find(kDeviceKeys[i]);
      if (it == value.end()) {
        if (i == 3) continue;  // "dns" may be missing
        return false;
      }
      if (!read_device_field(i, *it, device)) return false;
    }
  } else {
    return false;
  }
  out = std::move(device);
  return true;
}

std::optional<std::string> getenv_raw(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path data_dir() {
  if (auto xdg = getenv_raw("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "kavelstrom";
  if (auto home = getenv_raw("HOME")) return std::filesystem::path(*home) / ".local/share" / "kavelstrom";
  return "kavelstrom";
}

std::filesystem::path session_path() { return data_dir() / "session.json"; }

std::string session_json(const Session& session) {
  std::string text =
      "{\"token\":" + optional_text(session.token) + ",\"email\":" + optional_text(session.email) + ",\"device\":";
  if (session.device) {
    const Device& d = *session.device;
    text += "{\"id\":" + json_text(d.id) + ",\"private_key\":" + json_text(d.private_key) +
            ",\"address\":" + json_text(d.address) + ",\"dns\":" + optional_text(d.dns) +
            ",\"peer_public_key\":" + json_text(d.peer_public_key) + ",\"endpoint\":" + json_text(d.endpoint) + "}";
  } else {
    text += "null";
  }
  text += '}';
  return text;
}

std::optional<Session> parse_session(std::string_view bytes) {
  std::optional<json> parsed = parse_json(bytes);
  if (!parsed) return std::nullopt;
  DuplicateKeyCheck check;
  if (!json::sax_parse(bytes, &check, json::input_format_t::json, true, false)) return std::nullopt;
  const json value = std::move(*parsed);

  Session session;
  if (value.is_object()) {
    if (auto it = value.find("token"); it != value.end() && !read_optional_text(*it, session.token)) {
      return std::nullopt;
    }
    if (auto it = value.find("email"); it != value.end() && !read_optional_text(*it, session.email)) {
      return std::nullopt;
    }
    if (auto it = value.find("device"); it != value.end() && !read_device(*it, session.device)) {
      return std::nullopt;
    }
  } else if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    if (!read_optional_text(value[0], session.token) || !read_optional_text(value[1], session.email) ||
        !read_device(value[2], session.device)) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return session;
}

void save_session(const Session& session) {
  const std::filesystem::path dir = data_dir();
  const std::filesystem::path path = dir / "session.json";
  const std::filesystem::path temp = dir / "session.tmp";
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::string text = session_json(session);

  if (!session.token && !session.device) {
    std::filesystem::remove(path, ignored);
    return;
  }
  if (text.size() > kMaxSessionBytes) return;
  std::filesystem::remove(temp, ignored);
  const UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  // The file must be on the disk before it replaces the old one: a crash
  // after a rename of unflushed data can leave an empty "session.json" and
  // lose the device's private key for good.
  if (!write_all(fd.get(), text).whole || ::fsync(fd.get()) != 0) return;
  if (::rename(temp.c_str(), path.c_str()) == 0) {
    // Make the rename itself durable; a failure changes nothing we can fix.
    const UniqueFd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.valid()) (void)::fsync(dir_fd.get());
  }
}

Session load_session() {
  // Not through a file stream: it throws on a failed read (a directory in
  // the file's place gives EISDIR), which would end the program at start.
  std::optional<std::string> bytes = read_whole_file(session_path(), kMaxSessionBytes);
  if (!bytes) return {};
  return parse_session(*bytes).value_or(Session{});
}

}  // namespace kv
