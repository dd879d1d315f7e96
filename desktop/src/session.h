#pragma once

// The saved sign-in: one account's token and e-mail and this computer's
// device registration, kept in "session.json" across runs.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

// This computer's registration at the service. Nothing is checked when it is
// stored or read back; the connect flow checks the values before use.
struct Device {
  std::string id;
  std::string private_key;  // WireGuard private key, base64 of 32 bytes
  std::string address;      // interface address with its prefix length
  std::optional<std::string> dns;
  std::string peer_public_key;
  std::string endpoint;  // host or address, and port

  bool operator==(const Device&) const = default;
};

struct Session {
  std::optional<std::string> token;  // present means signed in, even when empty
  std::optional<std::string> email;
  std::optional<Device> device;

  bool operator==(const Session&) const = default;
};

// The most that load_session() reads. A saved session is well under a
// kilobyte; anything far larger is not one. save_session() writes no more,
// so whatever it writes is read back.
inline constexpr std::size_t kMaxSessionBytes = 64 * 1024;

// $XDG_DATA_HOME/kavelstrom, else $HOME/.local/share/kavelstrom, else the
// relative "kavelstrom". Variables are taken as raw bytes, also when empty.
std::filesystem::path data_dir();
std::filesystem::path session_path();

// The file's exact text: {"token":...,"email":...,"device":...} without any
// white space; the device has its six keys in order, "dns" null when absent.
std::string session_json(const Session& session);

// The reading rules of the file (object or array form, no duplicate keys, no
// trailing bytes, valid UTF-8); absent on any fault.
std::optional<Session> parse_session(std::string_view bytes);

// Writes the session through "session.tmp" (mode 0600, flushed to disk, then
// renamed), or removes "session.json" when it holds neither token nor device.
// A text longer than kMaxSessionBytes is not written and the file stays as it
// was: replacing it would lose the token and the device at the next start.
// Every failure is ignored. Callers serialise saves: the fixed temporary file
// must never be written by two saves at once (hold App's session lock).
void save_session(const Session& session);

// The session read from session_path(), or an empty session on any failure.
[[nodiscard]] Session load_session();

}  // namespace kv
