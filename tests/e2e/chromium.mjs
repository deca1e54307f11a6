// Real headless Chromium talking to the host that installed itself into a
// throwaway HOME. Run inside a network namespace with only loopback.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { check, environment, here, installHost, makeHome, plan, report } from './common.mjs';

const { base, home, tmp } = makeHome('chromium');
let exitCode = 1;
let context;
try {
  installHost(home, tmp, 'quorvane-chrome-plugin.exe');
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
    ([hostName, steps]) => self.runPlan(hostName, steps, 30000), ['com.quorvanehq.api', plan('Chrome')]);
  exitCode = report('chromium', check(result, 'Chrome', 5));
} catch (error) {
  exitCode = report('chromium', [String(error && error.stack || error)]);
} finally {
  if (context) await context.close().catch(() => {});
  if (!process.env.QUORVANE_E2E_KEEP) fs.rmSync(base, { recursive: true, force: true });
}
process.exit(exitCode);
