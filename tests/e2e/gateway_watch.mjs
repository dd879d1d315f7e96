// gateway_watch.mjs CONTROL NETNS IF: the gateway's half of a registration.
// Keeps the peers of the WireGuard gateway IF in network namespace NETNS
// those of the devices in the fake service's state (CONTROL, its control
// API), as the real service keeps its gateway: each registered device's key
// as a peer owning the device's address, with a route to that address; a
// device deleted (or wiped by a reset) loses its peer, so the gateway sends
// nothing more to a client that has gone. Runs until it is killed.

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
    const now = new Map((await devices()).map((d) => [d.public_key, d.address]));
    for (const [key, address] of allowed) {
      if (now.get(key) === address) continue;
      inGateway('wg', 'set', ifname, 'peer', key, 'remove');
      allowed.delete(key);
    }
    for (const [key, address] of now) {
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
