// The benchmark's side in the browser: times the package against a host.
import { connectHost } from './sdk/index.js';

const now = () => performance.now();

// connectHost to ready, `rounds` times: the times in ms.
self.timeConnect = async (hostName, rounds) => {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const start = now();
    const client = connectHost(hostName, { runtime: chrome.runtime });
    await client.ready;
    times.push(now() - start);
    client.close();
  }
  return times;
};

// `rounds` ping round trips after `warmup` untimed ones: the times in ms.
self.timePing = async (hostName, rounds, warmup) => {
  const client = connectHost(hostName, { runtime: chrome.runtime });
  await client.ready;
  for (let i = 0; i < warmup; i++) await client.ping();
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const start = now();
    await client.ping();
    times.push(now() - start);
  }
  client.close();
  return times;
};

// A message of `units` ASCII characters asked for and received whole,
// `rounds` times on one port: the times in ms.
self.timeLargeMessage = async (hostName, units, rounds) => {
  const client = connectHost(hostName, { runtime: chrome.runtime });
  await client.ready;
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const arrived = new Promise((resolve) => {
      const listener = (message) => {
        client.onMessage.removeListener(listener);
        resolve(message);
      };
      client.onMessage.addListener(listener);
    });
    const start = now();
    await client.send({ sample: 'fill', pattern: 'ascii', units });
    const message = await arrived;
    times.push(now() - start);
    if (!message || message.topic !== 'fill' || message.data.length !== units)
      throw new Error(`the message of ${units} characters arrived as ${JSON.stringify(message).slice(0, 100)}`);
  }
  client.close();
  return times;
};
