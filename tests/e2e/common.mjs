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

// The host that checks updates with the test key (tests/keys).
export const signedHost = path.join(buildDir, 'signed/quorvane-chrome-plugin.exe');

// Installs the host as a user would: the executable, named for its browser,
// started without arguments from a download folder. Returns the folder it
// installed itself into. The sample library is then put beside it, unless
// the library is to come as an update.
export function installHost(home, tmp, executableName, { host, withLibrary = true } = {}) {
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const downloaded = path.join(downloads, executableName);
  fs.copyFileSync(host || path.join(buildDir, 'quorvane-chrome-plugin.exe'), downloaded);
  fs.chmodSync(downloaded, 0o755);
  const run = spawnSync(downloaded, [], { cwd: downloads, env: environment(home, tmp), encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`installation exited with ${run.status}: ${run.stderr}`);
  const folder = path.join(home, '.local/share/Quorvane',
    executableName.startsWith('quorvane-firefox-plugin') ? 'firefox' : '');
  const installed = path.join(folder, executableName);
  if (!fs.existsSync(installed)) throw new Error(`the installation left no ${installed}`);
  if (withLibrary) fs.copyFileSync(sampleLibrary, path.join(folder, 'OLMEX.dll'));
  return folder;
}

const sampleLibrary = path.join(buildDir, 'samples/library/OLMEX.dll');

// ---- The session, the same for both browsers --------------------------------

// The host escapes backslashes, then double quotes, and nothing else.
const escaped = (text) => text.replace(/\\/g, '\\\\').replace(/"/g, '\\"');
const topicMessage = (topic, data) => `{"topic":"${topic}", "data":"${escaped(data)}"}`;

// About 3 MB of UTF-8 once relayed: a, é, €, U+1F600, a backslash and a
// double quote, 7 UTF-16 units a round.
const kFillRounds = 220000;
const fillText = 'a\u00e9\u20ac\u{1F600}\\"'.repeat(kFillRounds);

function session(browserWord) {
  const addonVersion = { JSONCommand: 'setAddonVersion', version: '9.1.0', browser: browserWord };
  const echo = { sample: 'echo', text: 'h\u00e9llo "quoted" \\ back\tslash' };
  const pumped = { sample: 'echo', text: 'read through the pump' };
  return { addonVersion, echo, pumped };
}

export function plan(browserWord) {
  const { addonVersion, echo, pumped } = session(browserWord);
  return [
    { expect: 2 },                                          // the handshake
    { send: { JSONCommand: 'ping' } }, { expect: 1 },
    { send: addonVersion },                                 // no answer
    { send: echo }, { expect: 1 },                          // loads the library
    { send: { sample: 'report' } }, { expect: 5 },
    { send: { sample: 'fill', pattern: 'mixed', units: 7 * kFillRounds } }, { expect: 1 },
    { send: { sample: 'pump', until: 'nested' } }, { send: pumped }, { expect: 2 },
    { send: { JSONCommand: 'PING' } }, { expect: 1 },
    // A control character inside a message: refused raw by both browsers.
    { send: { sample: 'relay', case: 'topicbytes' } }, { expect: 1 },
    { send: { JSONCommand: 'ping' } }, { expect: 1 },
  ];
}

// Checks what arrived; returns a list of failures (empty when all passed).
export function check(result, browserWord, flavour) {
  const failures = [];
  const expectEqual = (what, actual, expected) => {
    if (actual !== expected) {
      const show = (value) => (value === undefined ? 'nothing' : JSON.stringify(value).slice(0, 300));
      failures.push(`${what}: expected ${show(expected)}, got ${show(actual)}`);
    }
  };
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const { addonVersion, echo, pumped } = session(browserWord);
  const [handshake = [], pong = [], echoed = [], report = [], fill = [], pump = [], lastPong = [],
    control = [], finalPong = []] = result.received;
  const text = (list, index) => list[index] && list[index].text;

  expectEqual('host version', text(handshake, 0), `{"topic":"hostVersion", "data":"${versionText}"}`);
  expectEqual('library status', text(handshake, 1), `{"topic":"status", "code":"0", "data":"${versionText}"}`);
  expectEqual('pong', text(pong, 0), '{"topic":"pong"}');
  expectEqual('library round trip', text(echoed, 0), topicMessage('echo', JSON.stringify(echo)));
  expectEqual('flavour at load', report.map((m) => m.text).find((m) => m.includes('report.flavour')),
    topicMessage('report.flavour', String(flavour)));
  expectEqual('replayed add-on version', report.map((m) => m.text).find((m) => m.includes('report.version"')),
    topicMessage('report.version', JSON.stringify(addonVersion)));
  const large = fill[0] || {};
  if (large.text !== topicMessage('fill', fillText))
    failures.push(`the large reply differs: ${large.text ? large.text.length : 0} bytes in ${large.envelopes} envelopes`);
  if (!(large.envelopes > 1)) failures.push(`the large reply came in ${large.envelopes} envelope(s), not several`);
  expectEqual('frame read through the pump', text(pump, 0), topicMessage('echo', JSON.stringify(pumped)));
  expectEqual('pump finished after it', text(pump, 1), topicMessage('pumped', '1'));
  expectEqual('still serving', text(lastPong, 0), '{"topic":"pong"}');
  // The topic's tab is escaped in the message itself too, so the extension
  // can parse it.
  const withTab = text(control, 0) || '';
  let parsed = null;
  try {
    parsed = JSON.parse(withTab);
  } catch (error) {
    // reported below
  }
  if (!parsed || parsed.topic !== 't\\o"p\u00e9\t' || parsed.data !== 'x')
    failures.push(`a message with a tab in it arrived as ${JSON.stringify(withTab)}`);
  expectEqual('serving after it', text(finalPong, 0), '{"topic":"pong"}');
  expectEqual('port', result.ended, null);
  if (result.protocolErrors.length) failures.push(`malformed envelopes: ${result.protocolErrors.join(' | ')}`);
  return failures;
}

// ---- A signed library update, sent by the extension ----------------------------

// The host built with the test key starts without a library; the extension
// sends the sample library signed with the test key, then talks to it.
export function signedUpdatePlan() {
  const signature = spawnSync(path.join(root, 'scripts/update-signing.sh'),
    ['sign', path.join(root, 'tests/keys/update-test-key.pem'), 'updateDLL', sampleLibrary],
    { encoding: 'utf8' });
  if (signature.status !== 0) throw new Error(`signing failed: ${signature.stderr}`);
  const update = { JSONCommand: 'updateDLL', signature: signature.stdout.trim(),
    data: fs.readFileSync(sampleLibrary).toString('base64') };
  return [
    { expect: 2 },
    { send: update }, { expect: 1 },
    { send: { sample: 'echo', text: 'from the signed library' } }, { expect: 1 },
  ];
}

export function checkSignedUpdate(result) {
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const failures = [];
  const [handshake = [], status = [], echoed = []] = result.received;
  const texts = (list) => JSON.stringify(list.map((m) => m.text));
  const expectTexts = (what, list, expected) => {
    if (texts(list) !== JSON.stringify(expected)) failures.push(`${what}: expected ${JSON.stringify(expected)}, got ${texts(list)}`);
  };
  expectTexts('handshake without a library', handshake,
    [`{"topic":"hostVersion", "data":"${versionText}"}`, '{"topic":"getDLL"}']);
  expectTexts('signed library update', status, [`{"topic":"status", "code":"0", "data":"${versionText}"}`]);
  expectTexts('the new library answers', echoed,
    [topicMessage('echo', JSON.stringify({ sample: 'echo', text: 'from the signed library' }))]);
  if (result.ended !== null) failures.push(`the port ended: ${result.ended}`);
  if (result.protocolErrors.length) failures.push(`malformed envelopes: ${result.protocolErrors.join(' | ')}`);
  return failures;
}

// ---- The host a package installed for every user ------------------------------

const systemEcho = { sample: 'echo', text: 'from the packaged host' };

// The packaged host (with its library) serves, and refuses the extension's
// library update with the status the extensions know, ending the run.
export function systemPlan() {
  return [
    { expect: 2 },
    { send: { JSONCommand: 'ping' } }, { expect: 1 },
    { send: systemEcho }, { expect: 1 },
    { send: { JSONCommand: 'updateDLL', data: 'QUJDRA==' } }, { expect: 1 },
    { expect: 1 },                                          // nothing more: the port ends
  ];
}

export function checkSystem(result) {
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const failures = [];
  const texts = (result.received || []).map((list) => list.map((m) => m.text));
  const expected = [
    [`{"topic":"hostVersion", "data":"${versionText}"}`, `{"topic":"status", "code":"0", "data":"${versionText}"}`],
    ['{"topic":"pong"}'],
    [topicMessage('echo', JSON.stringify(systemEcho))],
    ['{"topic":"status", "code":"1", "data":"Error updating OLMEX.dll"}'],
    [],
  ];
  if (JSON.stringify(texts) !== JSON.stringify(expected))
    failures.push(`expected ${JSON.stringify(expected)}, got ${JSON.stringify(texts).slice(0, 600)}`);
  if (result.ended === null) failures.push('the port stayed open after the refused update');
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
