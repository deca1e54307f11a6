// Real headless Firefox talking to the host that installed itself into a
// throwaway HOME. The test add-on is loaded as a temporary add-on over
// Firefox's remote debugging protocol; it fetches its plan from, and posts
// its result to, a small HTTP server of this test on loopback. Run inside a
// network namespace with only loopback.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { buildExtension, check, checkHostUpdate, checkLoadFailure, checkSignedUpdate, damagedLibrary, environment,
  here, hostReportsLoadFailures, hostUpdatePlan, installHost, loadFailurePlan, makeHome, plan, report, signedHost,
  signedUpdatePlan, checkShadowed, checkSystem, systemPlan } from './common.mjs';

const kResultPort = 47311;    // the add-on's background script names it
const kDebuggerPort = 47312;
const kTimeoutMs = 90000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The test's HTTP server: hands out the plan, waits for the result.
function serveSession(steps) {
  let deliver;
  const result = new Promise((resolve) => { deliver = resolve; });
  const server = http.createServer((request, response) => {
    if (request.method === 'GET' && request.url === '/plan') {
      response.setHeader('Content-Type', 'application/json');
      response.end(JSON.stringify({ hostName: 'com.quorvanehq.api.firefox', plan: steps, timeoutMs: 30000 }));
      return;
    }
    if (request.method === 'POST' && request.url === '/result') {
      const chunks = [];
      request.on('data', (chunk) => chunks.push(chunk));
      request.on('end', () => {
        response.end('ok');
        deliver(JSON.parse(Buffer.concat(chunks).toString('utf8')));
      });
      return;
    }
    response.statusCode = 404;
    response.end();
  });
  server.listen(kResultPort, '127.0.0.1');
  return { server, result };
}

// A minimal client of the remote debugging protocol: "<length>:<json>".
class DebuggerClient {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = [];
    this.packets = [];
    socket.on('data', (data) => {
      this.buffer = Buffer.concat([this.buffer, data]);
      for (;;) {
        const colon = this.buffer.indexOf(0x3a);
        if (colon < 0) break;
        const length = Number(this.buffer.subarray(0, colon).toString());
        if (this.buffer.length < colon + 1 + length) break;
        const packet = JSON.parse(this.buffer.subarray(colon + 1, colon + 1 + length).toString('utf8'));
        this.buffer = this.buffer.subarray(colon + 1 + length);
        this.packets.push(packet);
      }
      this.wake();
    });
  }
  wake() {
    for (const waiter of this.waiting.splice(0)) waiter();
  }
  async next(predicate, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = this.packets.findIndex(predicate);
      if (index >= 0) return this.packets.splice(index, 1)[0];
      if (Date.now() > deadline) throw new Error('no answer from the debugger server');
      await new Promise((resolve) => { this.waiting.push(resolve); setTimeout(resolve, 200); });
    }
  }
  send(packet) {
    const text = Buffer.from(JSON.stringify(packet), 'utf8');
    this.socket.write(`${text.length}:`);
    this.socket.write(text);
  }
}

async function connectDebugger() {
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      const socket = await new Promise((resolve, reject) => {
        const s = net.connect(kDebuggerPort, '127.0.0.1', () => resolve(s));
        s.once('error', reject);
      });
      return new DebuggerClient(socket);
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await sleep(200);
    }
  }
}

// One Firefox session against a host installed into a HOME of its own;
// `prepare(folder)` may change the installation first. Returns what failed.
async function session(name, install, steps, checkResult, prepare = () => {}) {
  const { base, home, tmp } = makeHome(name);
  let firefox;
  let served;
  let client;
  try {
    // Without `install`, the host is the one a package installed for every
    // user; a function prepares the home for it instead.
    if (typeof install === 'function') install(home);
    else if (install) prepare(installHost(home, tmp, 'quorvane-firefox-plugin.exe', install));
    const addon = path.join(base, 'addon');
    buildExtension(path.join(here, 'firefox-addon'), addon);
    const profile = path.join(base, 'profile');
    fs.mkdirSync(profile);
    fs.writeFileSync(path.join(profile, 'user.js'), [
      ['devtools.debugger.remote-enabled', true], ['devtools.chrome.enabled', true],
      ['devtools.debugger.prompt-connection', false], ['browser.shell.checkDefaultBrowser', false],
      ['browser.startup.page', 0], ['datareporting.policy.dataSubmissionEnabled', false],
      ['app.normandy.enabled', false], ['network.captive-portal-service.enabled', false],
      ['network.connectivity-service.enabled', false], ['extensions.autoDisableScopes', 0],
    ].map(([pref, value]) => `user_pref("${pref}", ${JSON.stringify(value)});`).join('\n') + '\n');

    served = serveSession(steps);
    firefox = spawn(process.env.QUORVANE_FIREFOX || 'firefox-esr',
      ['-headless', '-no-remote', '-profile', profile, '--start-debugger-server', String(kDebuggerPort)], {
        env: { ...environment(home, tmp), MOZ_HEADLESS: '1', MOZ_CRASHREPORTER_DISABLE: '1',
          MOZ_REMOTE_SETTINGS_DEVTOOLS: '1' },
        detached: true, stdio: ['ignore', 'ignore', 'pipe'],
      });
    let firefoxErrors = '';
    firefox.stderr.on('data', (data) => { firefoxErrors = (firefoxErrors + data).slice(-4000); });

    client = await connectDebugger();
    await client.next((packet) => packet.from === 'root');
    client.send({ to: 'root', type: 'getRoot' });
    const rootActors = await client.next((packet) => packet.from === 'root' && packet.addonsActor);
    client.send({ to: rootActors.addonsActor, type: 'installTemporaryAddon', addonPath: addon });
    const installed = await client.next((packet) => packet.from === rootActors.addonsActor);
    if (!installed.addon) throw new Error(`the add-on was not installed: ${JSON.stringify(installed)}`);

    const result = await Promise.race([served.result, sleep(kTimeoutMs).then(() => {
      throw new Error(`no result within ${kTimeoutMs} ms; Firefox said: ${firefoxErrors}`);
    })]);
    return checkResult(result);
  } catch (error) {
    return [String(error && error.stack || error)];
  } finally {
    if (client) client.socket.destroy();
    if (served) await new Promise((resolve) => served.server.close(resolve));
    if (firefox && firefox.exitCode === null) {
      try { process.kill(-firefox.pid, 'SIGTERM'); } catch {}
      await sleep(1000);
      try { process.kill(-firefox.pid, 'SIGKILL'); } catch {}
    }
    if (!process.env.QUORVANE_E2E_KEEP) fs.rmSync(base, { recursive: true, force: true });
  }
}

// With a Debian package installed (tests/package/deb_test.sh), only the host
// it installed for every user, reached with an empty HOME.
// A user's own manifest of the same name, naming a host that does not exist,
// is read first: the packaged host is not started.
if (process.env.QUORVANE_E2E_SYSTEM) {
  const kSystemManifest = '/usr/lib/mozilla/native-messaging-hosts/com.quorvanehq.api.firefox.json';
  const shadow = (home) => {
    const folder = path.join(home, '.mozilla/native-messaging-hosts');
    fs.mkdirSync(folder, { recursive: true });
    const manifest = JSON.parse(fs.readFileSync(kSystemManifest, 'utf8'));
    fs.writeFileSync(path.join(folder, 'com.quorvanehq.api.firefox.json'),
      JSON.stringify({ ...manifest, path: path.join(home, 'missing-host') }));
  };
  const shadowed = await session('firefox-shadowed', shadow, [{ ready: true }], checkShadowed);
  process.exit(report('firefox, the packaged host',
    [...await session('firefox-system', null, systemPlan(), checkSystem), ...shadowed]));
}

const sessions = [
  ['', 'firefox', {}, plan('Firefox'), (result) => check(result, 'Firefox', 1)],
  ['signed update', 'firefox-signed', { host: signedHost, withLibrary: false }, signedUpdatePlan(), checkSignedUpdate],
  ['host update', 'firefox-host-update', { host: signedHost }, hostUpdatePlan(), checkHostUpdate],
];
if (hostReportsLoadFailures()) {
  sessions.push(['damaged library', 'firefox-damaged', {}, loadFailurePlan(), checkLoadFailure, damagedLibrary]);
} else {
  console.log('e2e firefox: the damaged-library case is skipped: this host does not report failed loads');
}
const failures = [];
for (const [what, name, install, steps, checkResult, prepare] of sessions)
  failures.push(...(await session(name, install, steps, checkResult, prepare)).map((f) => (what ? `${what}: ${f}` : f)));
process.exit(report('firefox', failures));
