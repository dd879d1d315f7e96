#include "system.h"

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "environment.h"
#include "io_error.h"
#include "process.h"
#include "stop_signals.h"
#include "tunnel_names.h"
#include "tunnel_values/names.h"

namespace tunnel {
namespace {

using tunnel_values::Family;
using tunnel_values::NetPrefix;
using tunnel_values::failure;
using tunnel_values::success;

using Argv = std::vector<std::string>;

const std::string kIf(kInterface);
const std::string kTable(kTableAndMark);

// Warnings go out as they arise, before any later output of the programs
// that share the helper's standard error. A failed write changes nothing.
void warn(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

Argv wg_set_argv(const ValidatedConfig& config) {
  Argv argv = {"wg", "set", kIf, "private-key", "/dev/stdin"};
  bool default_mark = false;
  std::string allowed;
  for (const NetPrefix& prefix : config.allowed) {
    if (prefix.prefix_len == 0) default_mark = true;
    if (!allowed.empty()) allowed += ',';
    allowed += tunnel_values::prefix_text(prefix);
  }
  if (default_mark) argv.insert(argv.end(), {"fwmark", kTable});
  argv.insert(argv.end(), {"peer", config.peer_public_key, "endpoint", tunnel_values::endpoint_text(config.endpoint),
                           "persistent-keepalive", std::to_string(config.keepalive), "allowed-ips", allowed});
  return argv;
}

// The private key goes through a pipe, never the command line, where every
// user could read it.
Status set_wireguard(const ValidatedConfig& config) {
  auto started = InputChild::start(wg_set_argv(config), InputChild::Output::kCaptureErrors);
  if (!started) return failure(started.error());
  InputChild& wg = started.value();
  if (!wg.has_input()) return failure("wg stdin");

  if (Status written = wg.write_all(config.private_key); !written) {
    wg.close_input();
    return written;
  }
  (void)wg.write_all("\n");
  auto finished = wg.finish();
  if (!finished) return failure(finished.error());
  if (!exited_successfully(finished->wait_status)) {
    return failure("wg set: " + error_text(finished->errors));
  }
  return success();
}

Status add_route(const NetPrefix& prefix) {
  const std::string family(prefix.address.family == Family::kV4 ? kFamilyV4 : kFamilyV6);
  if (prefix.prefix_len == 0) return add_default_route(family, prefix);
  return run({"ip", family, "route", "add", tunnel_values::prefix_text(prefix), "dev", kIf});
}

Status route_prefix(const NetPrefix& prefix) {
  if (prefix.address.family == Family::kV4) return add_route(prefix);
  // Where IPv6 can leave by another link, the tunnel must carry it; but the
  // tunnel's link took the default setting when it was made, which may have
  // IPv6 off for new links only. A failed write shows in the route.
  const bool needed = ipv6_available();
  if (needed) (void)enable_link_ipv6();
  Status routed = add_route(prefix);
  // Asked again: another link may have switched IPv6 on meanwhile.
  if (routed || needed || ipv6_available()) return routed;
  // Without IPv6 in the kernel, or with it switched off for every link, an
  // IPv6 prefix cannot be routed and has nowhere else to go; the tunnel
  // still carries IPv4.
  warn("warning: no IPv6 on this system: " + routed.error() + "\n");
  return success();
}

Status configure_dns(const tunnel_values::IpAddress& server) {
  // Outside process 1's network namespace the system's resolver settings
  // belong to another network; changing them would break that one.
  if (netns_differs()) {
    warn("warning: network namespace: DNS left alone\n");
    return success();
  }
  return set_dns(tunnel_values::address_text(server));
}

// The bring-up after the wg lookup, from the clean-up of leftovers on; the
// caller rolls back on failure. A stop signal that arrived during a step
// ends the bring-up once that step is done, as a failure of it would: the
// caller must not be told the tunnel is up when it is only half made. The
// signal is named even when the step failed too, since it is the likelier
// cause (a terminal's interrupt reaches the tools as well).
Status configure(const ValidatedConfig& config) {
  const std::string address =
      tunnel_values::address_text(config.address) + "/" + std::to_string(static_cast<unsigned>(config.prefix_len));
  std::vector<std::function<Status()>> steps = {
      // Whatever an earlier run left would make the creation below fail.
      []() -> Status {
        (void)tear_down();
        return success();
      },
      []() -> Status {
        Status created = run({"ip", "link", "add", kIf, "type", "wireguard"});
        if (!created) return failure("wireguard_module: " + created.error());
        return created;
      },
      [&config] { return set_wireguard(config); },
      [&address] {
        return run({"ip", "-4", "address", "add", address, "dev", kIf});
      },
      [&config] {
        return run({"ip", "link", "set", "dev", kIf, "mtu", std::to_string(config.mtu), "up"});
      },
  };
  for (const NetPrefix& prefix : config.allowed) {
    steps.push_back([&prefix] { return route_prefix(prefix); });
  }
  if (config.dns) steps.push_back([&config] { return configure_dns(*config.dns); });

  for (const auto& step : steps) {
    Status done = step();
    if (const auto signal = stop_signal_arrived()) {
      return failure("interrupted by " + std::string(*signal));
    }
    if (!done) return done;
  }
  return success();
}

// Runs a rule deletion until it fails, at most kRuleDeletionsPerRule times:
// an earlier run may have added the rule more than once.
void delete_rule_copies(const Argv& argv) {
  for (int i = 0; i < kRuleDeletionsPerRule; ++i) {
    if (!run_quiet(argv)) return;
  }
}

}  // namespace

Status add_default_route(std::string_view family, const NetPrefix& prefix) {
  const std::string f(family);
  const std::string mark_pref(kMarkRulePref);
  const std::string main_pref(kMainRulePref);
  if (Status routed = run({"ip", f, "route", "add", tunnel_values::prefix_text(prefix), "dev", kIf, "table", kTable});
      !routed) {
    return routed;
  }
  if (Status rule = run({"ip", f, "rule", "add", "not", "fwmark", kTable, "table", kTable, "pref", mark_pref}); !rule) {
    return rule;
  }
  if (Status rule = run({"ip", f, "rule", "add", "table", "main", "suppress_prefixlength", "0", "pref", main_pref});
      !rule) {
    return rule;
  }
  // Replies to packets that arrive through the tunnel carry the mark; without
  // this the reverse-path check drops them.
  if (family == kFamilyV4) (void)enable_src_valid_mark();
  return success();
}

Status set_dns(const std::string& server) {
  if (which("resolvectl") && run_quiet({"resolvectl", "status"})) {
    if (Status dns = run({"resolvectl", "dns", kIf, server}); !dns) return dns;
    if (Status domain = run({"resolvectl", "domain", kIf, "~."}); !domain) return domain;
    (void)run_quiet({"resolvectl", "default-route", kIf, "true"});
    return success();
  }

  if (which("resolvconf")) {
    const std::string record(kResolvconfRecord);
    auto started = InputChild::start({"resolvconf", "-a", record, "-m", "0", "-x"}, InputChild::Output::kInherit);
    if (!started) return failure(started.error());
    InputChild& resolvconf = started.value();
    if (!resolvconf.has_input()) return failure("stdin");
    if (Status written = resolvconf.write_all("nameserver " + server + "\n"); !written) {
      resolvconf.close_input();
      return written;
    }
    auto finished = resolvconf.finish();
    if (!finished) return failure(finished.error());
    if (exited_successfully(finished->wait_status)) return success();
  }

  return failure("dns: neither systemd-resolved nor resolvconf is available");
}

Status tear_down() {
  set_path();
  if (!is_root()) return failure("must run as root (pkexec)");
  // Runs to its end whatever arrives: stopping half-way would leave what it
  // had still to remove.
  hold_stop_signals();

  const std::string mark_pref(kMarkRulePref);
  const std::string main_pref(kMainRulePref);
  for (std::string_view family : {kFamilyV4, kFamilyV6}) {
    const std::string f(family);
    delete_rule_copies({"ip", f, "rule", "del", "pref", mark_pref, "not", "fwmark", kTable, "table", kTable});
    delete_rule_copies({"ip", f, "rule", "del", "pref", main_pref, "table", "main", "suppress_prefixlength", "0"});
  }

  if (link_exists()) {
    if (Status deleted = run({"ip", "link", "del", "dev", kIf}); !deleted) return deleted;
  }
  if (which("resolvconf") && !netns_differs()) {
    (void)run_quiet({"resolvconf", "-d", std::string(kResolvconfRecord), "-f"});
  }
  return success();
}

Status bring_up_steps(const ValidatedConfig& config) {
  if (!which("wg")) return failure(tunnel_values::kWgMissing);
  // Until here nothing has changed, so a stop signal may end the helper at
  // once (a caller that never closes standard input can still stop it).
  hold_stop_signals();
  Status result = configure(config);
  if (!result) (void)tear_down();
  return result;
}

}  // namespace tunnel
