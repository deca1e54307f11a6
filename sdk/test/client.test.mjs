import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { connectHost, DisconnectedError, HostError, MessageTooLargeError } from '../index.js';
import { envelopesOf, FakeRuntime, messagesOf, settle } from './fake_runtime.mjs';
import { loadRecording } from './fixture.mjs';

const recording = loadRecording();
const [hostVersion, libraryStatus, pong, echo, ...rest] = messagesOf(recording.session.received);
const report = rest.slice(0, 5);
const [updateRefused] = rest.slice(5);
const [, getDLL, updateAccepted] = messagesOf(recording.noLibrary.received);
const version = recording.version;
const kHostName = 'com.quorvanehq.api';

// A client whose host has sent the handshake `handshake` on every connect.
async function connected(handshake = [...hostVersion, ...libraryStatus], options = {}) {
  const runtime = new FakeRuntime((port) => port.deliver(handshake));
  const client = connectHost(kHostName, { runtime, ...options });
  const info = await client.ready;
  const heard = { messages: [], loadFailures: [], disconnects: [] };
  client.onMessage.addListener((m) => heard.messages.push(m));
  client.onLibraryLoadFailed.addListener((reason) => heard.loadFailures.push(reason));
  client.onDisconnect.addListener((error) => heard.disconnects.push(error));
  return { runtime, client, info, heard };
}

// The state of a promise without waiting for it.
async function state(promise) {
  let result = 'pending';
  promise.then((value) => { result = { value }; }, (error) => { result = { error }; });
  await settle();
  return result;
}

describe('connectHost', () => {
  test('ready tells the version and whether the library is there', async () => {
    assert.deepEqual((await connected()).info, { version, libraryPresent: true });
    assert.deepEqual((await connected([...hostVersion, ...getDLL])).info, { version, libraryPresent: false });
  });

  test('ping resolves on the pong, not on a library message of the same topic', async () => {
    const { runtime, client, heard } = await connected();
    const ping = client.ping();
    assert.deepEqual(runtime.port.posted, [{ JSONCommand: 'ping' }]);
    runtime.port.deliver(envelopesOf('{"topic":"pong", "data":"from the library"}'));
    assert.equal(await state(ping), 'pending');
    runtime.port.deliver(pong);
    assert.deepEqual(await state(ping), { value: undefined });
    assert.deepEqual(heard.messages, [{ topic: 'pong', data: 'from the library' }]);
  });

  test('library messages reach onMessage whole and in order', async () => {
    const { runtime, client, heard } = await connected();
    await client.send({ sample: 'echo' });
    runtime.port.deliver([...echo, ...report.flat()]);
    assert.deepEqual(heard.messages[0], { topic: 'echo', data: recording.session.sent[1] });
    assert.deepEqual(heard.messages.slice(1).map((m) => m.topic),
      ['report.flavour', 'report.table', 'report.versionLength', 'report.version', 'report.calls']);
  });

  test('a library that cannot be loaded is heard as an event of its own', async () => {
    const { runtime, client, heard } = await connected();
    await client.send({ sample: 'echo' });
    runtime.port.deliver(envelopesOf('{"topic":"libraryLoadFailed", "data":"OLMEX.dll: invalid ELF header"}'));
    assert.deepEqual(heard.loadFailures, ['OLMEX.dll: invalid ELF header']);
    assert.deepEqual(heard.messages, []);
  });

  test('updateLibrary resolves with the version of status 0', async () => {
    const { runtime, client } = await connected([...hostVersion, ...getDLL]);
    const update = client.updateLibrary(new Uint8Array([0x41, 0x42, 0x43]), { signature: 'c2ln' });
    // The payload is the frame's last member, as the host requires.
    assert.equal(JSON.stringify(runtime.port.posted[0]), '{"JSONCommand":"updateDLL","signature":"c2ln","data":"QUJD"}');
    runtime.port.deliver(updateAccepted);
    assert.equal(await update, version);
  });

  test('a refused update rejects with the host\'s code and text, then the port closes', async () => {
    const { runtime, client, heard } = await connected();
    const update = client.updateLibrary(new Uint8Array(4));
    const pingAfter = client.ping();
    runtime.port.deliver(updateRefused);
    await assert.rejects(update, (error) => error instanceof HostError && error.code === 1 &&
      error.text === 'Error updating OLMEX.dll' && error.command === 'updateDLL');
    runtime.port.close('Native host has exited.');
    await assert.rejects(pingAfter, DisconnectedError);
    assert.deepEqual(heard.disconnects, ['Native host has exited.']);
    assert.equal(client.connected, false);
  });

  test('a disconnect inside a message drops it; the next port starts clean', async () => {
    const { runtime, client, heard } = await connected();
    const ping = client.ping();
    runtime.port.deliver(echo.slice(0, 2));
    runtime.port.close('Error when communicating with the native messaging host.');
    await assert.rejects(ping, (error) => error instanceof DisconnectedError &&
      error.lastError === 'Error when communicating with the native messaging host.');
    assert.deepEqual(heard.messages, []);
    assert.deepEqual(heard.disconnects, ['Error when communicating with the native messaging host.']);
    assert.deepEqual(await client.reconnect(), { version, libraryPresent: true });
    const again = client.ping();
    runtime.port.deliver(pong);
    await again;
  });

  test('updateHost resolves when the port closes, and reconnect() waits out the staged start', async () => {
    const newVersion = [...hostVersion, ...getDLL].map((body) => body.replace(version, '9.8.7.6'));
    const runtime = new FakeRuntime((port, count) => {
      if (count === 1) port.deliver([...hostVersion, ...libraryStatus]);
      else if (count === 2) port.close();          // the staged executable installs itself
      else port.deliver(newVersion);
    });
    const client = connectHost(kHostName, { runtime });
    const disconnects = [];
    client.onDisconnect.addListener((error) => disconnects.push(error));
    await client.ready;
    const update = client.updateHost(new Uint8Array([0x7f, 0x45, 0x4c, 0x46]), { signature: new Uint8Array(64) });
    assert.deepEqual(Object.keys(runtime.port.posted[0]), ['JSONCommand', 'signature', 'data']);
    assert.equal(runtime.port.posted[0].signature, 'A'.repeat(86) + '==');
    runtime.port.close();                                                 // Firefox gives no error here
    await update;
    const ready = client.reconnect({ delayMs: 1 });
    const ping = client.ping();                                           // waits for the new host
    assert.deepEqual(await ready, { version: '9.8.7.6', libraryPresent: false });
    assert.equal(runtime.ports.length, 3);
    assert.deepEqual(runtime.port.posted, [{ JSONCommand: 'ping' }]);
    runtime.port.deliver(pong);
    await ping;
    assert.deepEqual(disconnects, []);
  });

  test('a refused updateHost rejects with the host\'s status', async () => {
    const { runtime, client } = await connected();
    const update = client.updateHost(new Uint8Array(1));
    runtime.port.deliver(envelopesOf('{"topic":"status", "code":"1", "data":"Error writing staged update file"}'));
    await assert.rejects(update, (error) => error instanceof HostError && error.text === 'Error writing staged update file');
  });

  test('host commands run one at a time, in call order with library frames', async () => {
    const { runtime, client } = await connected();
    const first = client.ping();
    const sent = client.send({ sample: 'echo' });
    const added = client.setAddonVersion('9.1.0', { browser: 'Firefox', JSONCommand: 'updateDLL' });
    const second = client.ping();
    assert.deepEqual(runtime.port.posted, [{ JSONCommand: 'ping' }]);
    runtime.port.deliver(pong);
    await Promise.all([first, sent, added]);
    assert.deepEqual(runtime.port.posted.slice(1), [{ sample: 'echo' },
      { JSONCommand: 'setAddonVersion', version: '9.1.0', browser: 'Firefox' }, { JSONCommand: 'ping' }]);
    assert.match(JSON.stringify(runtime.port.posted[2]), /^\{"JSONCommand":"setAddonVersion",/);
    runtime.port.deliver(pong);
    await second;
  });

  test('frames wait for the handshake', async () => {
    const runtime = new FakeRuntime();
    const client = connectHost(kHostName, { runtime });
    const sent = client.send({ sample: 'echo' });
    assert.deepEqual(runtime.port.posted, []);
    runtime.port.deliver([...hostVersion, ...libraryStatus]);
    await sent;
    assert.deepEqual(runtime.port.posted, [{ sample: 'echo' }]);
  });

  test('a host that is not found rejects ready with the browser\'s text', async () => {
    const runtime = new FakeRuntime((port) => port.close('Specified native messaging host not found.'));
    const client = connectHost(kHostName, { runtime });
    const disconnects = [];
    client.onDisconnect.addListener((error) => disconnects.push(error));
    await assert.rejects(client.ready, (error) => error.lastError === 'Specified native messaging host not found.');
    assert.deepEqual(disconnects, ['Specified native messaging host not found.']);
    await assert.rejects(client.ping(), DisconnectedError);
  });

  test('close() ends the port and what waits, without onDisconnect', async () => {
    const { runtime, client, heard } = await connected();
    const ping = client.ping();
    client.close();
    await assert.rejects(ping, DisconnectedError);
    assert.equal(runtime.port.disconnectedByExtension, true);
    assert.deepEqual(heard.disconnects, []);
  });

  test('a stream that is not envelopes closes the port', async () => {
    const { runtime, client, heard } = await connected();
    const ping = client.ping();
    runtime.port.deliver(['{"topic":"pong"}']);
    await assert.rejects(ping, DisconnectedError);
    assert.equal(runtime.port.disconnectedByExtension, true);
    assert.match(heard.disconnects[0], /protocol error/);
  });

  // Sizes count UTF-8 bytes of the frame's JSON text: `{"t":"` + text + `"}` is 8 bytes more.
  const sizes = [
    { text: 'a'.repeat(92), fits: true },
    { text: 'a'.repeat(93), fits: false },
    { text: '\u00e9'.repeat(46), fits: true },
    { text: '\u00e9'.repeat(46) + 'a', fits: false },
    { text: '\u20ac'.repeat(30) + 'aa', fits: true },
    { text: '\u{1F600}'.repeat(23), fits: true },
    { text: '\u{1F600}'.repeat(23) + 'a', fits: false },
    { text: '"'.repeat(46), fits: true },                // each is \" in the JSON
    { text: '\u0001'.repeat(16), fits: false },          // each is \u0001
  ];
  for (const { text, fits } of sizes) {
    test(`a frame of ${JSON.stringify(text).length} JSON characters ${fits ? 'fits' : 'does not fit'} 100 bytes`, async () => {
      const { runtime, client } = await connected(undefined, { maxMessageBytes: 100 });
      const sent = client.send({ t: text });
      if (fits) {
        await sent;
        assert.equal(runtime.port.posted.length, 1);
      } else {
        await assert.rejects(sent, (error) => error instanceof MessageTooLargeError && error.bytes > 100);
        assert.equal(runtime.port.posted.length, 0);
      }
    });
  }

  test('the browser\'s limit is the default', async () => {
    const chromium = connectHost(kHostName, { runtime: new FakeRuntime() });
    assert.equal(chromium.maxMessageBytes, 64 * 1024 * 1024);
    const firefoxRuntime = Object.assign(new FakeRuntime(), { getBrowserInfo: async () => ({ name: 'Firefox' }) });
    assert.equal(connectHost(kHostName, { runtime: firefoxRuntime }).maxMessageBytes, 32 * 1024 * 1024);
  });
});
