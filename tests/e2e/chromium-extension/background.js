// The test driver calls runPlan through the service worker.
import { runPlan } from './session.js';

self.runPlan = (hostName, plan, timeoutMs) => runPlan(chrome.runtime, hostName, plan, timeoutMs);

// How the browser itself takes a message of `bytes` bytes of JSON: 'posted',
// or the text of what postMessage threw. Posted to a host of `hostName`.
self.probePost = (hostName, bytes) => {
  const port = chrome.runtime.connectNative(hostName);
  port.onDisconnect.addListener(() => void chrome.runtime.lastError);
  try {
    port.postMessage({ pad: 'x'.repeat(bytes - '{"pad":""}'.length) });
    return 'posted';
  } catch (error) {
    return String(error && error.message || error);
  } finally {
    port.disconnect();
  }
};
