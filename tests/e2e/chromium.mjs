// Real headless Chromium talking to the host that installed itself into a
// throwaway HOME. Run inside a network namespace with only loopback.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { check, checkSignedUpdate, environment, here, installHost, makeHome, plan, report, signedHost,
  signedUpdatePlan } from './common.mjs';

// One browser session against a host installed into a HOME of its own;
// returns what failed.
async function session(name, install, steps, checkResult) {
  const { base, home, tmp } = makeHome(name);
  let context;
  try {
    installHost(home, tmp, 'quorvane-chrome-plugin.exe', install);
    // Chromium reads user manifests from <user-data-dir>/NativeMessagingHosts,
    // where the installation registered the host.
    const userDataDir = path.join(home, '.config/chromium');
    const extension = path.join(base, 'extension');
    fs.cpSync(path.join(here, 'chromium-extension'), extension, { recursive: true });
    fs.copyFileSync(path.join(here, 'shared/session.js'), path.join(extension, 'session.js'));

    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: process.env.QUORVANE_CHROMIUM || '/usr/lib/chromium/chromium',
      headless: true,
      env: environment(home, tmp),
      args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`],
    });
    const worker = context.serviceWorkers()[0] ||
      await context.waitForEvent('serviceworker', { timeout: 30000 });
    const result = await worker.evaluate(
      ([hostName, planSteps]) => self.runPlan(hostName, planSteps, 30000), ['com.quorvanehq.api', steps]);
    return checkResult(result);
  } catch (error) {
    return [String(error && error.stack || error)];
  } finally {
    if (context) await context.close().catch(() => {});
    if (!process.env.QUORVANE_E2E_KEEP) fs.rmSync(base, { recursive: true, force: true });
  }
}

const failures = await session('chromium', {}, plan('Chrome'), (result) => check(result, 'Chrome', 5));
const signedFailures = await session('chromium-signed', { host: signedHost, withLibrary: false },
  signedUpdatePlan(), checkSignedUpdate);
process.exit(report('chromium', [...failures, ...signedFailures.map((f) => `signed update: ${f}`)]));
