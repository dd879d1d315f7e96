#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <tuple>

#include "environment.h"
#include "json_record.h"
#include "tunnel_values/descriptor.h"
#include "tunnel_values/record.h"
#include "whole_file.h"

// The file's two records. Their fields in this order are the file's keys in
// this order.
template <>
struct tunnel_values::RecordLayout<kv::Device> {
  static constexpr std::string_view name = "Device";
  static constexpr std::tuple fields{
      Field{"id", &kv::Device::id},
      Field{"private_key", &kv::Device::private_key},
      Field{"address", &kv::Device::address},
      Field{"dns", &kv::Device::dns},
      Field{"peer_public_key", &kv::Device::peer_public_key},
      Field{"endpoint", &kv::Device::endpoint},
  };
};

template <>
struct tunnel_values::RecordLayout<kv::Session> {
  static constexpr std::string_view name = "Session";
  static constexpr std::tuple fields{
      Field{"token", &kv::Session::token},
      Field{"email", &kv::Session::email},
      Field{"device", &kv::Session::device},
  };
};

namespace kv {

namespace {

using tunnel_values::UniqueFd;
using tunnel_values::write_all;

}  // namespace

std::filesystem::path data_dir() {
  if (auto xdg = getenv_raw("XDG_DATA_HOME")) return std::filesystem::path(*xdg) / "kavelstrom";
  if (auto home = getenv_raw("HOME")) return std::filesystem::path(*home) / ".local/share" / "kavelstrom";
  return "kavelstrom";
}

std::filesystem::path session_path() { return data_dir() / "session.json"; }

std::string session_json(const Session& session) { return record_json(session); }

std::optional<Session> parse_session(std::string_view bytes) { return read_record_json<Session>(bytes); }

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
