#include "validate.h"

#include <algorithm>
#include <cerrno>

#include "config_reader.h"
#include "descriptor.h"
#include "io_error.h"
#include "process.h"
#include "tunnel_values/tunnel_values.h"

namespace tunnel {

using tunnel_values::Error;
using tunnel_values::Result;

Result<std::string> read_config_input(int fd) {
  ReadAll input = read_all(fd, kMaxInputBytes);
  // A standard input that was never opened reads as empty. Checked before
  // the bytes: a read error outranks invalid UTF-8.
  if (input.error != 0 && input.error != EBADF) return Error{io_error_text(input.error)};
  if (!valid_utf8(input.bytes)) return Error{"stream did not contain valid UTF-8"};
  return std::move(input.bytes);
}

Result<ValidatedConfig> validate(std::string_view text) {
  namespace tv = tunnel_values;

  const auto read = read_tunnel_config(text);
  if (!read) return Error{"config json: " + read.error()};
  const TunnelConfig& input = *read;

  ValidatedConfig config;
  for (const std::string* key : {&input.private_key, &input.peer_public_key}) {
    const auto parsed = tv::parse_key(*key);
    if (!parsed) return Error{parsed.error()};
  }
  config.private_key = std::string(tv::trim(input.private_key));
  config.peer_public_key = std::string(tv::trim(input.peer_public_key));

  const auto prefix = tv::parse_prefix(input.address);
  if (!prefix) return Error{prefix.error()};
  if (prefix->address.family != tv::Family::kV4) return Error{"address must be IPv4"};
  if (prefix->prefix_len < 8) return Error{"address prefix too short"};
  // The interface keeps the host address as written, not the network that
  // the prefix names.
  const std::string_view written = tv::trim(input.address);
  const auto host = tv::parse_ip(written.substr(0, written.find('/')));
  if (!host) return Error{"bad address " + std::string(written.substr(0, written.find('/')))};
  config.address = *host;
  config.prefix_len = prefix->prefix_len;

  if (input.dns) {
    const auto dns = tv::parse_dns(*input.dns);
    if (!dns) return Error{dns.error()};
    config.dns = *dns;
  }

  const auto endpoint = tv::parse_endpoint(input.endpoint);
  if (!endpoint) return Error{endpoint.error()};
  if (endpoint->port == 0) return Error{"bad endpoint port"};
  config.endpoint = *endpoint;

  if (input.allowed_ips.empty() || input.allowed_ips.size() > 16) {
    return Error{"allowed_ips: 1..16 entries"};
  }
  auto allowed = tv::parse_prefixes(input.allowed_ips);
  if (!allowed) return Error{allowed.error()};
  config.allowed = std::move(allowed).value();

  config.mtu = std::clamp<std::uint32_t>(input.mtu, 1280, 1420);
  config.keepalive = std::min<std::uint16_t>(input.keepalive, 600);
  return config;
}

}  // namespace tunnel
