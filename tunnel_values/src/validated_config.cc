/*
 * Checks a raw TunnelConfig field by field with the tunnel_values parsers and builds a
 * ValidatedConfig, returning the first failure's message. Keys are only checked, then stored as
 * trimmed text. The address must be IPv4 and keeps its host part. mtu and keepalive are brought
 * into range rather than refused.
 */
#include "tunnel_values/validated_config.h"

#include <algorithm>
#include <string>

namespace tunnel_values {

Result<ValidatedConfig> validate_config(const TunnelConfig& input) {
  ValidatedConfig config;
  for (const std::string* key : {&input.private_key, &input.peer_public_key}) {
    const auto parsed = parse_key(*key);
    if (!parsed) return Error{parsed.error()};
  }
  // The trimmed text is stored, not the decoded bytes; parse_key has already required the
  // canonical form.
  config.private_key = std::string(trim(input.private_key));
  config.peer_public_key = std::string(trim(input.peer_public_key));

  const auto prefix = parse_prefix(input.address);
  if (!prefix) return Error{prefix.error()};
  if (prefix->address.family != Family::kV4) return Error{"address must be IPv4"};
  if (prefix->prefix_len < kMinAddressPrefixLen) return Error{"address prefix too short"};
  // The interface keeps the host address as written, not the network that
  // the prefix names.
  const std::string_view written = trim(input.address);
  const auto host = parse_ip(written.substr(0, written.find('/')));
  if (!host) return Error{"bad address " + std::string(written.substr(0, written.find('/')))};
  config.address = *host;
  config.prefix_len = prefix->prefix_len;

  if (input.dns) {
    const auto dns = parse_dns(*input.dns);
    if (!dns) return Error{dns.error()};
    config.dns = *dns;
  }

  const auto endpoint = parse_endpoint(input.endpoint);
  if (!endpoint) return Error{endpoint.error()};
  if (endpoint->port == 0) return Error{"bad endpoint port"};
  config.endpoint = *endpoint;

  // The entry count is checked before any entry is parsed.
  if (input.allowed_ips.empty() || input.allowed_ips.size() > kMaxAllowedPrefixes) {
    return Error{"allowed_ips: 1.." + std::to_string(kMaxAllowedPrefixes) + " entries"};
  }
  auto allowed = parse_prefixes(input.allowed_ips);
  if (!allowed) return Error{allowed.error()};
  config.allowed = std::move(allowed).value();

  // Out-of-range values are moved to the nearest bound; neither field can make validation fail.
  config.mtu = std::clamp(input.mtu, kMinMtu, kMaxMtu);
  config.keepalive = std::min(input.keepalive, kMaxKeepalive);
  return config;
}

}  // namespace tunnel_values
