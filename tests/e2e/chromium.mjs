// Real headless Chromium talking to the host that installed itself into a
// throwaway HOME. Run inside a network namespace with only loopback.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { buildExtension, check, checkHostUpdate, checkLoadFailure, checkSignedUpdate, damagedLibrary, environment,
  here, hostReportsLoadFailures, hostUpdatePlan, installHost, kMaxMessageBytes, loadFailurePlan, makeHome, plan,
  report, signedHost, signedUpdatePlan } from './common.mjs';

const kHostName = 'com.quorvanehq.api';
const kExecutable = 'quorvane-chrome-plugin.exe';

// Chromium with the test extension, reading the user manifests the
// installation registered in <user-data-dir>/NativeMessagingHosts.
async function launch(base, home, tmp) {
  const userDataDir = path.join(home, '.config/chromium');
  const extension = path.join(base, 'extension');
  buildExtension(path.join(here, 'chromium-extension'), extension);
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.QUORVANE_CHROMIUM || '/usr/lib/chromium/chromium',
    headless: true,
    env: environment(home, tmp),
    args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`],
  });
  const worker = context.serviceWorkers()[0] ||
    await context.waitForEvent('serviceworker', { timeout: 30000 });
  const run = (steps) => worker.evaluate(
    ([hostName, planSteps]) => self.runPlan(hostName, planSteps, 30000), [kHostName, steps]);
  const probePost = (bytes) => worker.evaluate(([hostName, size]) => self.probePost(hostName, size), [kHostName, bytes]);
  return { context, run, probePost };
}

// One browser session against a host installed into a HOME of its own;
// `body` gets the session's folders and its plan runner, and returns what
// failed.
async function session(name, install, body) {
  const { base, home, tmp } = makeHome(name);
  let context;
  try {
    const folder = installHost(home, tmp, kExecutable, install);
    const launched = await launch(base, home, tmp);
    context = launched.context;
    return await body({ home, tmp, folder, run: launched.run, probePost: launched.probePost });
  } catch (error) {
    return [String(error && error.stack || error)];
  } finally {
    if (context) await context.close().catch(() => {});
    if (!process.env.QUORVANE_E2E_KEEP) fs.rmSync(base, { recursive: true, force: true });
  }
}

// The executable at `file` started with `args` as a user starts it; throws
// unless it succeeded.
function runAsUser(file, args, home, tmp) {
  const result = spawnSync(file, args, { cwd: path.dirname(file), env: environment(home, tmp), encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${file} ${args.join(' ')} exited with ${result.status}: ${result.stderr}`);
  return result.stdout;
}

// Uninstalled, the host is not found; installed again, it answers.
async function uninstallAndInstallAgain({ home, tmp, folder, run }) {
  const failures = [];
  const pingPlan = [{ ready: true }, { ping: true }];
  const pong = (result) => result && result.results && result.results[1] === 'pong';
  if (!pong(await run(pingPlan))) failures.push('the installed host did not answer');

  runAsUser(path.join(folder, kExecutable), ['--uninstall'], home, tmp);
  const gone = await run([{ ready: true }]);
  const notFound = 'Specified native messaging host not found.';
  const refused = gone.results && gone.results[0];
  if (!refused || refused.error !== 'DisconnectedError' || refused.lastError !== notFound || gone.ended !== notFound)
    failures.push(`after the uninstall the client got ${JSON.stringify(gone).slice(0, 300)}, not "${notFound}"`);

  runAsUser(path.join(home, 'Downloads', kExecutable), [], home, tmp);
  const again = await run(pingPlan);
  if (!pong(again)) failures.push(`installed again, the host did not answer: ${JSON.stringify(again).slice(0, 300)}`);
  return failures;
}

// The main session, then how Chromium itself takes a message one byte over
// the package's limit: it must refuse it, or the limit is not the browser's.
async function mainSession({ run, probePost }) {
  const failures = check(await run(plan('Chrome')), 'Chrome', 5);
  const overLimit = await probePost(kMaxMessageBytes.Chrome + 1);
  if (overLimit === 'posted') failures.push(`Chromium posted ${kMaxMessageBytes.Chrome + 1} bytes: its limit is not the package's`);
  return failures;
}

const sessions = [
  ['', 'chromium', {}, mainSession],
  ['signed update', 'chromium-signed', { host: signedHost, withLibrary: false },
    async ({ run }) => checkSignedUpdate(await run(signedUpdatePlan()))],
  ['host update', 'chromium-host-update', { host: signedHost },
    async ({ run }) => checkHostUpdate(await run(hostUpdatePlan()))],
  ['uninstall', 'chromium-lifecycle', { withLibrary: false }, uninstallAndInstallAgain],
];
if (hostReportsLoadFailures()) {
  sessions.push(['damaged library', 'chromium-damaged', {}, async ({ folder, run }) => {
    damagedLibrary(folder);
    return checkLoadFailure(await run(loadFailurePlan()));
  }]);
} else {
  console.log('e2e chromium: the damaged-library case is skipped: this host does not report failed loads');
}
const failures = [];
for (const [what, name, install, body] of sessions)
  failures.push(...(await session(name, install, body)).map((f) => (what ? `${what}: ${f}` : f)));
process.exit(report('chromium', failures));
