// Runs a plan of steps against a native-messaging host from inside an
// extension, and returns what arrived. The host sends each logical message as
// data envelopes {"data":"..."} ended by an empty one; they are joined here.
//
// A plan is a list of steps: {send: <object>} posts one message to the host;
// {expect: n} waits for n logical messages; {disconnect: true} closes the port.
// The result lists, per expect step, the messages as {text, envelopes}, plus
// how the port ended.
var QuorvaneSession = (function () {
  function open(runtime, hostName) {
    const port = runtime.connectNative(hostName);
    const arrived = [];
    let waiting = null;
    let current = '';
    let pieces = 0;
    let ended = null;
    const protocolErrors = [];

    function wake() {
      if (waiting) {
        const resolve = waiting;
        waiting = null;
        resolve();
      }
    }
    port.onMessage.addListener((message) => {
      if (!message || typeof message.data !== 'string' || Object.keys(message).length !== 1) {
        protocolErrors.push(JSON.stringify(message).slice(0, 200));
        return;
      }
      if (message.data === '') {
        arrived.push({ text: current, envelopes: pieces });
        current = '';
        pieces = 0;
        wake();
      } else {
        current += message.data;
        pieces += 1;
      }
    });
    port.onDisconnect.addListener((p) => {
      const error = (p && p.error) || runtime.lastError;
      ended = error ? String(error.message || error) : 'disconnected';
      wake();
    });

    async function take(count, timeoutMs) {
      const deadline = Date.now() + timeoutMs;
      while (arrived.length < count && ended === null && Date.now() < deadline) {
        await new Promise((resolve) => {
          waiting = resolve;
          setTimeout(resolve, Math.min(250, Math.max(1, deadline - Date.now())));
        });
      }
      return arrived.splice(0, Math.min(count, arrived.length));
    }

    return {
      post: (message) => port.postMessage(message),
      take,
      disconnect: () => port.disconnect(),
      get ended() { return ended; },
      protocolErrors,
    };
  }

  async function run(runtime, hostName, plan, timeoutMs) {
    const session = open(runtime, hostName);
    const received = [];
    for (const step of plan) {
      if (step.send !== undefined) session.post(step.send);
      else if (step.expect !== undefined) received.push(await session.take(step.expect, timeoutMs || 30000));
      else if (step.disconnect) session.disconnect();
    }
    return { received, ended: session.ended, protocolErrors: session.protocolErrors };
  }

  return { run };
})();
