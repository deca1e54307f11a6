// Runs a plan of steps against the native-messaging host from inside an
// extension, through the package in sdk/ (copied beside this file as
// sdk/index.js when the test builds the extension), and returns what happened.
//
// Steps, carried out in order:
//   {ready: true}                      wait for the handshake; records {version, libraryPresent}
//   {ping: true}                       records 'pong' once the host answered
//   {setAddonVersion: [version, fields]}
//   {send: <object>}                   a frame for the library
//   {expect: n}                        waits for n library messages; records them
//   {updateLibrary: {data, signature}} data in base64; records the version or the error
//   {updateHost: {data, signature}}    records 'closed' or the error
//   {reconnect: true}                  records {version, libraryPresent} of the next host
//   {sendOfBytes: n, then: <object>}   a frame of exactly n bytes of JSON for the library
//                                      (then `then`); records 'posted' or the error
// The result: {results: [one entry per step that records], loadFailures,
// disconnects, ended (null while the port is open)}. A library message is
// recorded as {message, envelopes}.
import { connectHost } from './sdk/index.js';

// The runtime with a count of the envelopes each port delivers, so that the
// test can tell a message that came in several.
function countingRuntime(runtime, counter) {
  return {
    connectNative(name) {
      const port = runtime.connectNative(name);
      port.onMessage.addListener(() => { counter.envelopes += 1; });
      return port;
    },
    get lastError() { return runtime.lastError; },
    getBrowserInfo: runtime.getBrowserInfo,
  };
}

function bytesOf(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const describeError = (error) => ({ error: error.name, code: error.code, text: error.text,
  lastError: error.lastError, message: error.message });

// A frame {"pad":"xx..x"} of exactly `bytes` bytes of JSON.
const frameOfBytes = (bytes) => ({ pad: 'x'.repeat(bytes - '{"pad":""}'.length) });

export async function runPlan(runtime, hostName, plan, timeoutMs = 30000) {
  const counter = { envelopes: 0 };
  const client = connectHost(hostName, { runtime: countingRuntime(runtime, counter) });
  const arrived = [];
  let counted = 0;
  let wake = null;
  const loadFailures = [];
  const disconnects = [];
  let ended = null;
  client.onMessage.addListener((message) => {
    arrived.push({ message, envelopes: counter.envelopes - counted });
    counted = counter.envelopes;
    if (wake) wake();
  });
  client.onLibraryLoadFailed.addListener((reason) => {
    loadFailures.push(reason);
    counted = counter.envelopes;
    if (wake) wake();
  });
  client.onDisconnect.addListener((error) => {
    disconnects.push(error === undefined ? null : error);
    ended = error || 'disconnected';
    if (wake) wake();
  });
  // The host's own answers are not library messages: leave them out of the
  // envelope count.
  const settled = async (promise) => {
    try {
      return await promise;
    } finally {
      counted = counter.envelopes;
    }
  };
  const results = [];
  const record = async (promise) => {
    try {
      results.push(await settled(promise));
    } catch (error) {
      results.push(describeError(error));
    }
  };

  for (const step of plan) {
    if (step.ready) await record(client.ready);
    else if (step.ping) await record(client.ping().then(() => 'pong'));
    else if (step.setAddonVersion) await client.setAddonVersion(...step.setAddonVersion);
    else if (step.send !== undefined) await client.send(step.send);
    else if (step.updateLibrary) {
      await record(client.updateLibrary(bytesOf(step.updateLibrary.data), step.updateLibrary));
    } else if (step.updateHost) {
      await record(client.updateHost(bytesOf(step.updateHost.data), step.updateHost).then(() => 'closed'));
    } else if (step.reconnect) {
      ended = null;
      await record(client.reconnect({ attempts: 10, delayMs: 300 }));
    } else if (step.sendOfBytes) {
      await record(client.send(frameOfBytes(step.sendOfBytes)).then(() => 'posted'));
    } else if (step.expect !== undefined) {
      const deadline = Date.now() + timeoutMs;
      while (arrived.length < step.expect && ended === null && Date.now() < deadline) {
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, Math.min(250, Math.max(1, deadline - Date.now())));
        });
        wake = null;
      }
      results.push(arrived.splice(0, Math.min(step.expect, arrived.length)));
    }
  }
  client.close();
  return { results, loadFailures, disconnects, ended };
}
