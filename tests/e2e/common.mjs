// What the Chromium and Firefox tests share: a throwaway HOME, the host's own
// installation into it, the session plan, and the checks of what arrived.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const buildDir = process.env.QUORVANE_E2E_BUILD || path.join(root, 'build/linux-e2e');
export const versionText = fs.readFileSync(path.join(root, 'resources/version.txt'), 'utf8').split(/\r?\n/)[0];

// A fresh HOME under the run's own folder; TMPDIR points there too, so that
// nothing a browser leaves behind lands in /tmp.
export function makeHome(name) {
  const base = fs.mkdtempSync(path.join(process.env.QUORVANE_E2E_TMP || os.tmpdir(), `quorvane-${name}-`));
  const home = path.join(base, 'home');
  const tmp = path.join(base, 'tmp');
  fs.mkdirSync(home);
  fs.mkdirSync(tmp);
  return { base, home, tmp };
}

// The environment of every process of the test: HOME is the throwaway one and
// no variable points the host or the browser elsewhere.
export function environment(home, tmp) {
  const env = { ...process.env, HOME: home, TMPDIR: tmp };
  for (const name of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'CHROME_CONFIG_HOME', 'DISPLAY', 'WAYLAND_DISPLAY'])
    delete env[name];
  return env;
}

// Installs the host as a user would: the executable, named for its browser,
// started without arguments from a download folder. Returns the folder it
// installed itself into. The sample library is then put beside it.
export function installHost(home, tmp, executableName) {
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const downloaded = path.join(downloads, executableName);
  fs.copyFileSync(path.join(buildDir, 'quorvane-chrome-plugin.exe'), downloaded);
  fs.chmodSync(downloaded, 0o755);
  const run = spawnSync(downloaded, [], { cwd: downloads, env: environment(home, tmp), encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`installation exited with ${run.status}: ${run.stderr}`);
  const folder = path.join(home, '.local/share/Quorvane',
    executableName.startsWith('quorvane-firefox-plugin') ? 'firefox' : '');
  const installed = path.join(folder, executableName);
  if (!fs.existsSync(installed)) throw new Error(`the installation left no ${installed}`);
  fs.copyFileSync(path.join(buildDir, 'samples/library/OLMEX.dll'), path.join(folder, 'OLMEX.dll'));
  return folder;
}

// ---- The session, the same for both browsers --------------------------------

export function plan(browserWord) {
  return [
    { expect: 2 },                                          // the handshake
    { send: { JSONCommand: 'ping' } },
    { expect: 1 },                                          // pong
  ];
}

// Checks what arrived; returns a list of failures (empty when all passed).
export function check(result) {
  const failures = [];
  const expectEqual = (what, actual, expected) => {
    if (actual !== expected)
      failures.push(`${what}: expected ${JSON.stringify(expected).slice(0, 300)}, got ${JSON.stringify(actual).slice(0, 300)}`);
  };
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const [handshake = [], pong = []] = result.received;
  expectEqual('host version', handshake[0] && handshake[0].text,
    `{"topic":"hostVersion", "data":"${versionText}"}`);
  expectEqual('library status', handshake[1] && handshake[1].text,
    `{"topic":"status", "code":"0", "data":"${versionText}"}`);
  expectEqual('pong', pong[0] && pong[0].text, '{"topic":"pong"}');
  if (result.protocolErrors.length) failures.push(`malformed envelopes: ${result.protocolErrors.join(' | ')}`);
  return failures;
}

export function report(browser, failures) {
  if (failures.length === 0) {
    console.log(`e2e ${browser}: passed`);
    return 0;
  }
  console.log(`e2e ${browser}: FAILED`);
  for (const failure of failures) console.log(`  - ${failure}`);
  return 1;
}
