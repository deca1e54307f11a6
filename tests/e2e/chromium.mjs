// Real headless Chromium talking to the host that installed itself into a
// throwaway HOME. Run inside a network namespace with only loopback.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { check, checkSignedUpdate, environment, here, installHost, makeHome, plan, report, signedHost,
  signedUpdatePlan } from './common.mjs';

const kHostName = 'com.quorvanehq.api';
const kExecutable = 'quorvane-chrome-plugin.exe';

// Chromium with the test extension, reading the user manifests the
// installation registered in <user-data-dir>/NativeMessagingHosts.
async function launch(base, home, tmp) {
  const userDataDir = path.join(home, '.config/chromium');
  const extension = path.join(base, 'extension');
  fs.cpSync(path.join(here, 'chromium-extension'), extension, { recursive: true });
  fs.copyFileSync(path.join(here, 'shared/session.js'), path.join(extension, 'session.js'));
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
  return { context, run };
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
    return await body({ home, tmp, folder, run: launched.run });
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
  const pingPlan = [{ expect: 2 }, { send: { JSONCommand: 'ping' } }, { expect: 1 }];
  const pong = (result) => result && result.received && result.received[1] && result.received[1][0] &&
    result.received[1][0].text === '{"topic":"pong"}';
  if (!pong(await run(pingPlan))) failures.push('the installed host did not answer');

  runAsUser(path.join(folder, kExecutable), ['--uninstall'], home, tmp);
  const gone = await run([{ expect: 1 }]);
  const notFound = 'Specified native messaging host not found.';
  if (gone.ended !== notFound)
    failures.push(`after the uninstall the port ended with ${JSON.stringify(gone.ended)}, not "${notFound}"`);

  runAsUser(path.join(home, 'Downloads', kExecutable), [], home, tmp);
  const again = await run(pingPlan);
  if (!pong(again)) failures.push(`installed again, the host did not answer: ${JSON.stringify(again).slice(0, 300)}`);
  return failures;
}

const failures = await session('chromium', {}, async ({ run }) => check(await run(plan('Chrome')), 'Chrome', 5));
const signedFailures = await session('chromium-signed', { host: signedHost, withLibrary: false },
  async ({ run }) => checkSignedUpdate(await run(signedUpdatePlan())));
const lifecycleFailures = await session('chromium-lifecycle', { withLibrary: false }, uninstallAndInstallAgain);
process.exit(report('chromium', [...failures, ...signedFailures.map((f) => `signed update: ${f}`),
  ...lifecycleFailures.map((f) => `uninstall: ${f}`)]));
