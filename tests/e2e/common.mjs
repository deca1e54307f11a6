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

// ---- The extension, built from the test's own files and the package -----

// The extension's folder: its own files, the shared session runner, and the
// files the package in sdk/ ships, copied in (an extension cannot import
// from outside its folder).
export function buildExtension(source, target) {
  fs.cpSync(source, target, { recursive: true });
  fs.copyFileSync(path.join(here, 'shared/session.js'), path.join(target, 'session.js'));
  const sdk = path.join(root, 'sdk');
  const shipped = JSON.parse(fs.readFileSync(path.join(sdk, 'package.json'), 'utf8')).files;
  fs.mkdirSync(path.join(target, 'sdk'));
  for (const file of [...shipped, 'package.json']) fs.copyFileSync(path.join(sdk, file), path.join(target, 'sdk', file));
}

// ---- The session, the same for both browsers --------------------------------

// The host escapes backslashes, then double quotes, and nothing else.
const topicMessage = (topic, data) => ({ topic, data });

// About 3 MB of UTF-8 once relayed: a, é, €, U+1F600, a backslash and a
// double quote, 7 UTF-16 units a round.
const kFillRounds = 220000;
const fillText = 'a\u00e9\u20ac\u{1F600}\\"'.repeat(kFillRounds);

// The most the package posts to the host (each browser's limit): a frame of
// exactly this size reaches the library, one byte more is refused before
// it is posted.
export const kMaxMessageBytes = { Chrome: 64 * 1024 * 1024, Firefox: 32 * 1024 * 1024 };

function session(browserWord) {
  const addonVersion = ['9.1.0', { browser: browserWord }];
  const echo = { sample: 'echo', text: 'h\u00e9llo "quoted" \\ back\tslash' };
  const pumped = { sample: 'echo', text: 'read through the pump' };
  return { addonVersion, echo, pumped };
}

export function plan(browserWord) {
  const { addonVersion, echo, pumped } = session(browserWord);
  return [
    { ready: true },
    { ping: true },
    { setAddonVersion: addonVersion },                      // no answer
    { send: echo }, { expect: 1 },                          // loads the library
    { send: { sample: 'report' } }, { expect: 5 },
    { send: { sample: 'fill', pattern: 'mixed', units: 7 * kFillRounds } }, { expect: 1 },
    { send: { sample: 'pump', until: 'nested' } }, { send: pumped }, { expect: 2 },
    // A command the package does not send itself: its answer is no library
    // message, but nothing waits for it, so it is handed on.
    { send: { JSONCommand: 'PING' } }, { expect: 1 },
    // A control character inside a message: refused raw by both browsers.
    { send: { sample: 'relay', case: 'topicbytes' } }, { expect: 1 },
    { ping: true },
    // The largest frame the browser posts, then one byte more.
    { sendOfBytes: kMaxMessageBytes[browserWord] }, { sendOfBytes: kMaxMessageBytes[browserWord] + 1 },
    { send: { sample: 'report' } }, { expect: 5 },
  ];
}

// A collector of failures, and the comparisons the checks share.
function failureList() {
  const failures = [];
  const show = (value) => (value === undefined ? 'nothing' : JSON.stringify(value).slice(0, 300));
  return {
    failures,
    equal(what, actual, expected) {
      if (JSON.stringify(actual) !== JSON.stringify(expected))
        failures.push(`${what}: expected ${show(expected)}, got ${show(actual)}`);
    },
  };
}

const messages = (list) => (Array.isArray(list) ? list.map((m) => m.message) : list);

// Checks what arrived; returns a list of failures (empty when all passed).
export function check(result, browserWord, flavour) {
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const { failures, equal } = failureList();
  const { addonVersion, echo, pumped } = session(browserWord);
  if (result.results.length !== 12) failures.push(`${result.results.length} results, not 12`);
  const [ready, pong, echoed = [], report = [], fill = [], pump = [], upperPong = [], control = [],
    lastPong, nearLimit, overLimit, lastReport = []] = result.results;

  equal('handshake', ready, { version: versionText, libraryPresent: true });
  equal('ping', pong, 'pong');
  equal('library round trip', messages(echoed), [topicMessage('echo', JSON.stringify(echo))]);
  const reported = (list, topic) => messages(list).find((m) => m && m.topic === topic);
  equal('flavour at load', reported(report, 'report.flavour'), topicMessage('report.flavour', String(flavour)));
  equal('replayed add-on version', reported(report, 'report.version'), topicMessage('report.version',
    JSON.stringify({ JSONCommand: 'setAddonVersion', version: addonVersion[0], ...addonVersion[1] })));
  const large = fill[0] || {};
  if (!large.message || large.message.data !== fillText)
    failures.push(`the large reply differs: ${large.message ? JSON.stringify(large.message).length : 0} characters`);
  if (!(large.envelopes > 1)) failures.push(`the large reply came in ${large.envelopes} envelope(s), not several`);
  equal('frame read through the pump', messages(pump),
    [topicMessage('echo', JSON.stringify(pumped)), topicMessage('pumped', '1')]);
  equal('a command sent as a library frame', messages(upperPong), [{ topic: 'pong' }]);
  // The topic's tab is escaped in the message itself too, so it arrives parsed.
  equal('a message with a tab in it', messages(control), [{ topic: 't\\o"p\u00e9\t', data: 'x' }]);
  equal('still serving', lastPong, 'pong');
  equal('a frame at the limit', nearLimit, 'posted');
  equal('a frame over the limit', overLimit && overLimit.error, 'MessageTooLargeError');
  const calls = (reported(lastReport, 'report.calls') || {}).data || '';
  const limit = kMaxMessageBytes[browserWord];
  if (!calls.includes(`message(${limit})`))
    failures.push(`the library did not get the ${limit}-byte frame: ${calls.slice(-200)}`);
  equal('port', result.ended, null);
  equal('load failures', result.loadFailures, []);
  return failures;
}

// ---- Updates, sent by the extension -------------------------------------------

function signed(command, file) {
  const signature = spawnSync(path.join(root, 'scripts/update-signing.sh'),
    ['sign', path.join(root, 'tests/keys/update-test-key.pem'), command, file], { encoding: 'utf8' });
  if (signature.status !== 0) throw new Error(`signing failed: ${signature.stderr}`);
  return { signature: signature.stdout.trim(), data: fs.readFileSync(file).toString('base64') };
}

// The host built with the test key starts without a library; the extension
// sends the sample library signed with the test key, then talks to it.
export function signedUpdatePlan() {
  return [
    { ready: true },
    { updateLibrary: signed('updateDLL', sampleLibrary) },
    { send: { sample: 'echo', text: 'from the signed library' } }, { expect: 1 },
  ];
}

export function checkSignedUpdate(result) {
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const { failures, equal } = failureList();
  const [ready, status, echoed] = result.results;
  equal('handshake without a library', ready, { version: versionText, libraryPresent: false });
  equal('signed library update', status, versionText);
  equal('the new library answers', messages(echoed),
    [topicMessage('echo', JSON.stringify({ sample: 'echo', text: 'from the signed library' }))]);
  equal('port', result.ended, null);
  return failures;
}

// The next version of the host, signed with the test key, sent with
// updateHost: the port closes, the staged start installs it, and the client
// reconnects to it.
const nextHost = path.join(buildDir, 'next/quorvane-chrome-plugin.exe');
export const nextVersionText = versionText.replace(/\d+$/, (last) => String(Number(last) + 1));

export function hostUpdatePlan() {
  return [
    { ready: true },
    { updateHost: signed('updateNative', nextHost) },
    { reconnect: true },
    { ping: true },
  ];
}

export function checkHostUpdate(result) {
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const { failures, equal } = failureList();
  const [ready, staged, reconnected, pong] = result.results;
  equal('handshake', ready, { version: versionText, libraryPresent: true });
  equal('updateHost', staged, 'closed');
  // The installation removed the library: the new host asks for it.
  equal('the new host', reconnected, { version: nextVersionText, libraryPresent: false });
  equal('the new host answers', pong, 'pong');
  equal('disconnects heard', result.disconnects, []);
  return failures;
}

// ---- A library that cannot be loaded ----------------------------------------

// Whether the host under test tells the extension about a failed load (hosts
// that do carry the message's topic).
export const hostReportsLoadFailures = () =>
  fs.readFileSync(path.join(buildDir, 'quorvane-chrome-plugin.exe')).includes('libraryLoadFailed');

export function damagedLibrary(folder) {
  fs.writeFileSync(path.join(folder, 'OLMEX.dll'), 'not a library');
}

export function loadFailurePlan() {
  return [
    { ready: true },
    { send: { sample: 'echo', text: 'lost' } },
    { ping: true },
    { send: { sample: 'echo', text: 'lost too' } },
    { ping: true },
  ];
}

export function checkLoadFailure(result) {
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const { failures, equal } = failureList();
  equal('handshake', result.results[0], { version: versionText, libraryPresent: true });
  equal('pongs', result.results.slice(1), ['pong', 'pong']);
  if (result.loadFailures.length !== 2 || result.loadFailures.some((reason) => typeof reason !== 'string' || !reason))
    failures.push(`expected two load failures with a reason, got ${JSON.stringify(result.loadFailures)}`);
  equal('port', result.ended, null);
  return failures;
}

// ---- The host a package installed for every user ------------------------------

const systemEcho = { sample: 'echo', text: 'from the packaged host' };

// The packaged host (with its library) serves, and refuses the extension's
// library update with the status the extensions know, ending the run.
export function systemPlan() {
  return [
    { ready: true },
    { ping: true },
    { send: systemEcho }, { expect: 1 },
    { updateLibrary: { data: 'QUJDRA==' } },
    { expect: 1 },                                          // nothing more: the port ends
  ];
}

export function checkSystem(result) {
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const { failures, equal } = failureList();
  const [ready, pong, echoed, update = {}, rest] = result.results;
  equal('handshake', ready, { version: versionText, libraryPresent: true });
  equal('ping', pong, 'pong');
  equal('library round trip', messages(echoed), [topicMessage('echo', JSON.stringify(systemEcho))]);
  equal('the refused update', { error: update.error, code: String(update.code), text: update.text },
    { error: 'HostError', code: '1', text: 'Error updating OLMEX.dll' });
  equal('nothing after the refusal', messages(rest), []);
  if (result.ended === null) failures.push('the port stayed open after the refused update');
  return failures;
}

// A user's own manifest naming a missing host is read before the system-wide
// one: the port never reaches a host.
export function checkShadowed(result) {
  if (!result || result.error) return [`the extension failed: ${result && result.error}`];
  const [ready = {}] = result.results;
  if (ready.error === 'DisconnectedError' && result.ended !== null) return [];
  return [`with a user manifest naming a missing host: ${JSON.stringify(result).slice(0, 300)}: the user's ` +
    'registration is not read first'];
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
