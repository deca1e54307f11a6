// Real headless Chromium, with an empty HOME, reaching the host that the
// Debian package installed for every user (/etc/chromium/native-messaging-hosts).
// The package's host serves, and refuses the extension's update; a user's own
// registration of the same name is read first. Run by
// tests/package/deb_test.sh with the package installed, inside a network
// namespace with only loopback.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { buildExtension, checkSystem, environment, here, makeHome, report, systemPlan } from './common.mjs';

const kHostName = 'com.quorvanehq.api';

const { base, home, tmp } = makeHome('system');
const failures = [];
let context;
try {
  // The browser's own user data lies in the empty HOME: no user manifest.
  const userDataDir = path.join(home, '.config/chromium');
  const extension = path.join(base, 'extension');
  buildExtension(path.join(here, 'chromium-extension'), extension);
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.QUORVANE_CHROMIUM || '/usr/lib/chromium/chromium',
    headless: true,
    env: environment(home, tmp),
    args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`],
  });
  const worker = context.serviceWorkers()[0] ||
    await context.waitForEvent('serviceworker', { timeout: 30000 });
  const result = await worker.evaluate(([hostName, steps]) => self.runPlan(hostName, steps, 30000),
    [kHostName, systemPlan()]);
  failures.push(...checkSystem(result));
  const userManifest = path.join(userDataDir, 'NativeMessagingHosts', `${kHostName}.json`);
  if (fs.existsSync(userManifest)) failures.push(`${userManifest} exists: the host was not the system-wide one`);

  // Which registration wins when the user has one too: the user's, naming a
  // host that does not exist, keeps the browser from the system-wide one.
  const systemManifest = JSON.parse(fs.readFileSync(`/etc/chromium/native-messaging-hosts/${kHostName}.json`, 'utf8'));
  fs.mkdirSync(path.dirname(userManifest), { recursive: true });
  fs.writeFileSync(userManifest, JSON.stringify({ ...systemManifest, path: path.join(base, 'missing-host') }));
  const shadowed = await worker.evaluate(([hostName, steps]) => self.runPlan(hostName, steps, 30000),
    [kHostName, [{ ready: true }]]);
  const notFound = 'Specified native messaging host not found.';
  if (shadowed.ended !== notFound)
    failures.push(`with a user manifest naming a missing host the port ended with ${JSON.stringify(shadowed.ended)}` +
      ` and brought ${JSON.stringify(shadowed.results)}, not "${notFound}": the user's registration is not read first`);
} catch (error) {
  failures.push(String(error && error.stack || error));
} finally {
  if (context) await context.close().catch(() => {});
  if (!process.env.QUORVANE_E2E_KEEP) fs.rmSync(base, { recursive: true, force: true });
}
process.exit(report('chromium, the packaged host', failures));
