// What an extension feels: the package in real headless Chromium, against
// the host and against the minimal reference host (bench/reference_host.c,
// started by the browser the same way), in alternation in one browser.
// Prints the table, writes the figures as JSON to $QUORVANE_BROWSER_BENCH_JSON
// and exits 1 when a target is missed. Run inside a network namespace with
// only loopback; the host is build/linux-e2e's (its manifests allow the
// test extension).
//   node bench/browser_bench.mjs REFERENCE-HOST
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from '../tests/e2e/node_modules/playwright-core/index.mjs';
import { buildExtension, environment, here as e2e, installHost, makeHome } from '../tests/e2e/common.mjs';

const [referenceHost] = process.argv.slice(2);
const kHost = 'com.quorvanehq.api';
const kReference = 'com.quorvanehq.reference';
const kOrigin = 'chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/';
const kUnits = 64 * 1024 * 1024;

const { base, home, tmp } = makeHome('bench');
let context;
try {
  installHost(home, tmp, 'quorvane-chrome-plugin.exe');
  const userDataDir = path.join(home, '.config/chromium');
  fs.writeFileSync(path.join(userDataDir, 'NativeMessagingHosts', `${kReference}.json`), JSON.stringify({
    name: kReference, description: 'reference host', path: path.resolve(referenceHost), type: 'stdio',
    allowed_origins: [kOrigin] }));
  const extension = path.join(base, 'extension');
  buildExtension(path.join(path.dirname(new URL(import.meta.url).pathname), 'browser-extension'), extension);
  fs.copyFileSync(path.join(e2e, 'chromium-extension/manifest.json'), path.join(extension, 'manifest.json'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.QUORVANE_CHROMIUM || '/usr/lib/chromium/chromium', headless: true,
    env: environment(home, tmp), args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`],
  });
  const worker = context.serviceWorkers()[0] || await context.waitForEvent('serviceworker', { timeout: 30000 });
  const call = (fn, ...args) => worker.evaluate(([name, list]) => self[name](...list), [fn, args]);

  // Host and reference in alternation, so that a drift of the machine's
  // speed touches both alike.
  const samples = { host: { connect: [], ping: [], large: [] }, reference: { connect: [], ping: [], large: [] } };
  for (let round = 0; round < 5; round++) {
    for (const [who, name] of [['host', kHost], ['reference', kReference]]) {
      samples[who].connect.push(...await call('timeConnect', name, 6));
      samples[who].ping.push(...await call('timePing', name, 400, 50));
      samples[who].large.push(...await call('timeLargeMessage', name, kUnits, 1));
    }
  }
  const percentile = (list, p) => {
    const sorted = [...list].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  };
  const figure = (who) => ({
    pingP50: percentile(samples[who].ping, 0.5), pingP99: percentile(samples[who].ping, 0.99),
    connect: percentile(samples[who].connect, 0.5),
    largeMBps: (kUnits / 1e6) / (Math.min(...samples[who].large) / 1000),
  });
  const host = figure('host');
  const reference = figure('reference');
  // The reference host does the least a host can: its time in the browser
  // is the browser's own (and the package's), so reference / host is the
  // browser's share of what the extension feels.
  const rows = [
    ['ping round trip p50 (ms)', host.pingP50, reference.pingP50, 'lower', 1.1],
    ['ping round trip p99 (ms)', host.pingP99, reference.pingP99, 'lower', 1.1],
    ['64 MiB message from the library (MB/s)', host.largeMBps, reference.largeMBps, 'higher', 0.8],
    ['connectHost to ready (ms)', host.connect, reference.connect, 'lower', 1.1],
  ];
  let missed = 0;
  console.log('Chromium, through the package: host against the reference host in the same browser');
  console.log(`${'figure'.padEnd(42)}${'host'.padStart(10)}${'reference'.padStart(11)}${'ratio'.padStart(8)}` +
    `${'target'.padStart(9)}  result  browser's share`);
  for (const [what, ours, floor, better, target] of rows) {
    const ratio = ours / floor;
    const met = better === 'lower' ? ratio <= target : ratio >= target;
    const share = better === 'lower' ? floor / ours : ours / floor;
    if (!met) missed += 1;
    console.log(`${what.padEnd(42)}${ours.toFixed(2).padStart(10)}${floor.toFixed(2).padStart(11)}` +
      `${ratio.toFixed(2).padStart(8)}${((better === 'lower' ? '<= ' : '>= ') + target + 'x').padStart(9)}  ` +
      `${(met ? 'met' : 'MISSED').padEnd(6)}  ${Math.min(100, share * 100).toFixed(0)}%`);
  }
  fs.writeFileSync(process.env.QUORVANE_BROWSER_BENCH_JSON || '/dev/null', JSON.stringify({ host, reference }));
  process.exitCode = missed ? 1 : 0;
} finally {
  if (context) await context.close().catch(() => {});
  fs.rmSync(base, { recursive: true, force: true });
}
