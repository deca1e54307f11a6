// Fetches the plan from the test driver, runs it, and posts the result back.
// The driver listens on a fixed loopback port: the test runs in a network
// namespace of its own, where nothing else listens.
import { runPlan } from './session.js';

const base = 'http://127.0.0.1:47311';
const { hostName, plan, timeoutMs } = await (await fetch(base + '/plan')).json();
let result;
try {
  result = await runPlan(browser.runtime, hostName, plan, timeoutMs);
} catch (error) {
  result = { error: String(error && error.stack || error) };
}
await fetch(base + '/result', { method: 'POST', body: JSON.stringify(result) });
