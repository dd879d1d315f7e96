// gateway_watch.mjs CONTROL NETNS IF: the gateway's half of a registration.
// Watches the fake service's state (CONTROL, its control API) and lets each
// device it has registered in at the WireGuard gateway IF in network
// namespace NETNS, as the real service tells its gateway: the device's key
// as a peer owning the device's address, and a route to that address.
// Runs until it is killed.

import { execFileSync } from 'node:child_process';

const [control, netns, ifname] = process.argv.slice(2);
const allowed = new Map(); // public key -> address

function inGateway(...args) {
  execFileSync('ip', ['netns', 'exec', netns, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

async function devices() {
  const r = await fetch(`${control}/state`);
  if (!r.ok) throw new Error(`GET /state: ${r.status}`);
  return (await r.json()).accounts.flatMap((a) => a.devices || []);
}

for (;;) {
  try {
    for (const { public_key: key, address } of await devices()) {
      if (allowed.get(key) === address) continue;
      // A reset hands the same address to a new device: wg moves it over.
      inGateway('wg', 'set', ifname, 'peer', key, 'allowed-ips', address);
      inGateway('ip', 'route', 'replace', address, 'dev', ifname);
      allowed.set(key, address);
    }
  } catch (e) {
    console.error(`gateway_watch: ${e.message}`);
  }
  await new Promise((r) => setTimeout(r, 100));
}
