// The extension's side of the Quorvane native-messaging host: joins the
// host's data envelopes into messages, runs the host's own commands one at a
// time, and reconnects after a host update. No dependencies; works with
// `chrome.runtime` and `browser.runtime`, in service workers and pages.

// The most a browser lets an extension post to a native host in one message,
// counted in UTF-8 bytes of the message's JSON text. Measured: Chromium posts
// 64 MiB and throws at one byte more; Firefox delivers 32 MiB, while a 64 MiB
// message never reached the host and no error was raised.
export const kChromiumMaxMessageBytes = 64 * 1024 * 1024;
export const kFirefoxMaxMessageBytes = 32 * 1024 * 1024;

// ---- Errors -----------------------------------------------------------------

// The host answered a command with a status other than 0.
export class HostError extends Error {
  constructor(command, code, text) {
    super(`${command} failed: status ${code}: ${text}`);
    this.name = 'HostError';
    this.command = command;
    this.code = code;
    this.text = text;
  }
}

// The port closed (or was never opened) before the answer came.
export class DisconnectedError extends Error {
  constructor(lastError) {
    super(lastError ? `disconnected from the host: ${lastError}` : 'disconnected from the host');
    this.name = 'DisconnectedError';
    this.lastError = lastError;
  }
}

// A message larger than the browser would post.
export class MessageTooLargeError extends RangeError {
  constructor(bytes, limit) {
    super(`the message is ${bytes} bytes of JSON, more than the ${limit} the browser posts to a native host`);
    this.name = 'MessageTooLargeError';
    this.bytes = bytes;
    this.limit = limit;
  }
}

// ---- Joining envelopes ----------------------------------------------------

// The host sends each logical message as envelopes {data: "<piece>"} ended by
// {data: ""}. push() takes each envelope as the port delivers it.
export class MessageJoiner {
  #pieces = [];

  // The logical message when `envelope` ends one (parsed as JSON, or the
  // text itself when it is not JSON), else undefined. Throws a TypeError for
  // anything that is not an envelope.
  push(envelope) {
    if (envelope === null || typeof envelope !== 'object' || typeof envelope.data !== 'string')
      throw new TypeError(`not a data envelope: ${describe(envelope)}`);
    if (envelope.data !== '') {
      this.#pieces.push(envelope.data);
      return undefined;
    }
    const text = this.#pieces.length === 1 ? this.#pieces[0] : this.#pieces.join('');
    this.#pieces = [];
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  }

  // Drops a half-joined message (a port that closed inside one).
  reset() {
    this.#pieces = [];
  }

  // Whether a message has begun and not yet ended.
  get joining() {
    return this.#pieces.length > 0;
  }
}

function describe(value) {
  let text;
  try {
    text = JSON.stringify(value);
  } catch {
    text = String(value);
  }
  return text === undefined ? String(value) : text.slice(0, 120);
}

// ---- Small helpers ----------------------------------------------------------

// UTF-8 bytes of a well-formed JSON text (JSON.stringify escapes lone
// surrogates, so every surrogate here is half of a 4-byte character).
function utf8Length(text) {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    bytes += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xd800 && unit <= 0xdfff) ? 2 : 3;
  }
  return bytes;
}

function asBytes(value, what) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError(`${what} must be a Uint8Array, an ArrayBuffer or another view of bytes`);
}

// Standard base64 with padding, which the host's payload reader takes.
export function toBase64(value) {
  const bytes = asBytes(value, 'the bytes');
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function signatureText(signature) {
  if (typeof signature === 'string') return signature;
  if (signature === undefined || signature === null) return undefined;
  return toBase64(signature);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A listener list shaped like the browsers' own events.
class HostEvent {
  #listeners = new Set();

  addListener(listener) {
    if (typeof listener !== 'function') throw new TypeError('a listener must be a function');
    this.#listeners.add(listener);
  }

  removeListener(listener) {
    this.#listeners.delete(listener);
  }

  hasListener(listener) {
    return this.#listeners.has(listener);
  }

  // A listener that throws does not keep the others from hearing the event;
  // its error is reported as uncaught.
  emit(...args) {
    for (const listener of [...this.#listeners]) {
      try {
        listener(...args);
      } catch (error) {
        queueMicrotask(() => { throw error; });
      }
    }
  }
}

// ---- The client -----------------------------------------------------------

const kHandshakeVersion = 'version';   // waiting for hostVersion
const kHandshakeLibrary = 'library';   // waiting for getDLL or status 0
const kHandshakeDone = 'done';

// A message the host itself sends: its own topics, and no `data` member
// where a library's message would have one.
const isPong = (m) => m.topic === 'pong' && !('data' in m);
const isStatus = (m) => m.topic === 'status' && 'code' in m;

class HostClient {
  onMessage = new HostEvent();
  onLibraryLoadFailed = new HostEvent();
  onDisconnect = new HostEvent();

  #name;
  #runtime;
  #maxMessageBytes;
  #port = null;
  #joiner = new MessageJoiner();
  #handshake = kHandshakeVersion;
  #info = null;
  #ready;
  #settleReady = null;
  #pending = null;          // the host command waiting for its answer
  #queue = [];              // frames waiting for the handshake or the pending command
  #closedByUs = false;
  #reconnecting = false;

  constructor(name, runtime, { maxMessageBytes } = {}) {
    if (!runtime || typeof runtime.connectNative !== 'function')
      throw new TypeError('connectHost needs { runtime }: chrome.runtime or browser.runtime');
    this.#name = name;
    this.#runtime = runtime;
    this.#maxMessageBytes = maxMessageBytes ||
      (typeof runtime.getBrowserInfo === 'function' ? kFirefoxMaxMessageBytes : kChromiumMaxMessageBytes);
    this.#ready = this.#open();
    this.#ready.catch(() => {});    // a caller that never looks at `ready` sees onDisconnect
  }

  // Resolves with {version, libraryPresent} once the handshake has arrived;
  // rejects with a DisconnectedError when the port closes before.
  get ready() {
    return this.#ready;
  }

  get connected() {
    return this.#port !== null;
  }

  // The largest message, in UTF-8 bytes of its JSON text, that send() and
  // the commands post.
  get maxMessageBytes() {
    return this.#maxMessageBytes;
  }

  ping() {
    return this.#enqueue('ping', { JSONCommand: 'ping' }, 'pong');
  }

  // The host sends no answer: resolves once posted. The host tells the
  // browser from the frame's text ("Opera", else "Firefox", else Chrome), and
  // hands the whole frame to the library, so pass what the library needs in
  // `fields`, e.g. { browser: 'Firefox' }.
  setAddonVersion(version, fields = {}) {
    const { JSONCommand, ...rest } = fields;
    return this.#enqueue('setAddonVersion', { JSONCommand: 'setAddonVersion', version, ...rest }, null);
  }

  // Resolves with the host's version from its status 0; rejects with a
  // HostError (the host then ends the run and the port closes).
  updateLibrary(bytes, { signature } = {}) {
    return this.#update('updateDLL', bytes, signature, 'status');
  }

  // Resolves once the port has closed after the host staged the new
  // executable; rejects with a HostError when it refused. Then call
  // reconnect(): the first start installs the staged executable and ends
  // without a message, the next one is the new host.
  updateHost(bytes, { signature } = {}) {
    return this.#update('updateNative', bytes, signature, 'close');
  }

  // Posts a frame for the library, in call order with the commands. Replies
  // arrive through onMessage and are not matched to frames: the protocol has
  // no request ids.
  send(frame) {
    return this.#enqueue('send', frame, null);
  }

  close() {
    if (!this.#port) return;
    this.#closedByUs = true;
    const port = this.#port;
    this.#detach(new DisconnectedError('closed by the extension'));
    try {
      port.disconnect();
    } catch {
      // already gone
    }
  }

  // Opens a new port until a host completes its handshake: a start that
  // closes without a message (the staged update installing itself) is tried
  // again after `delayMs`, at most `attempts` times in all. Resolves like
  // `ready`, which it replaces.
  reconnect({ attempts = 5, delayMs = 200 } = {}) {
    this.close();
    this.#closedByUs = false;
    this.#reconnecting = true;
    this.#ready = (async () => {
      try {
        for (let attempt = 1; ; attempt++) {
          try {
            return await this.#open({ quiet: attempt < attempts });
          } catch (error) {
            if (!(error instanceof DisconnectedError) || error.heardHost || attempt >= attempts) throw error;
            await sleep(delayMs);
          }
        }
      } finally {
        this.#reconnecting = false;
      }
    })();
    this.#ready.catch(() => {});
    return this.#ready;
  }

  // ---- The port ----------------------------------------------------------

  #open({ quiet = false } = {}) {
    this.#joiner.reset();
    this.#handshake = kHandshakeVersion;
    this.#info = null;
    this.#closedByUs = false;
    const ready = new Promise((resolve, reject) => { this.#settleReady = { resolve, reject }; });
    let port;
    try {
      port = this.#runtime.connectNative(this.#name);
    } catch (error) {
      this.#settleReady = null;
      return Promise.reject(new DisconnectedError(String(error && error.message || error)));
    }
    this.#port = port;
    let heardHost = false;
    port.onMessage.addListener((envelope) => {
      if (this.#port !== port) return;
      heardHost = true;
      let message;
      try {
        message = this.#joiner.push(envelope);
      } catch (error) {
        // A stream that is not the host's envelopes cannot be joined again.
        this.#lose(port, `protocol error: ${error.message}`, { quiet: false, heardHost });
        try { port.disconnect(); } catch {}
        return;
      }
      if (message !== undefined) this.#receive(message);
    });
    port.onDisconnect.addListener((p) => {
      // Read inside the listener: Chromium sets lastError only here.
      const error = (p && p.error) || this.#runtime.lastError;
      if (this.#port !== port) return;
      this.#lose(port, error ? String(error.message || error) : undefined, { quiet, heardHost });
    });
    return ready;
  }

  #receive(message) {
    if (this.#handshake !== kHandshakeDone) {
      this.#receiveHandshake(message);
      return;
    }
    const object = message !== null && typeof message === 'object' && !Array.isArray(message) ? message : null;
    if (object && object.topic === 'libraryLoadFailed') {
      this.onLibraryLoadFailed.emit(String(object.data ?? ''));
      return;
    }
    const pending = this.#pending;
    if (object && pending && pending.expects === 'pong' && isPong(object)) {
      this.#finish(pending, () => pending.resolve());
      return;
    }
    if (object && pending && pending.expects !== 'pong' && isStatus(object)) {
      const code = Number(object.code);
      if (code === 0 && pending.expects === 'status') this.#finish(pending, () => pending.resolve(String(object.data)));
      else this.#finish(pending, () => pending.reject(new HostError(pending.command, code, String(object.data))));
      return;
    }
    this.onMessage.emit(message);
  }

  #receiveHandshake(message) {
    const object = message !== null && typeof message === 'object' ? message : {};
    if (this.#handshake === kHandshakeVersion && object.topic === 'hostVersion') {
      this.#info = { version: String(object.data) };
      this.#handshake = kHandshakeLibrary;
      return;
    }
    if (this.#handshake === kHandshakeLibrary && (object.topic === 'getDLL' || isStatus(object))) {
      this.#info.libraryPresent = object.topic !== 'getDLL';
      this.#handshake = kHandshakeDone;
      const settle = this.#settleReady;
      this.#settleReady = null;
      if (settle) settle.resolve({ ...this.#info });
      this.#flush();
      return;
    }
    // Not this host's handshake: nothing after it could be trusted.
    const port = this.#port;
    this.#lose(port, `unexpected message in the handshake: ${describe(message)}`, { quiet: false, heardHost: true });
    try { port.disconnect(); } catch {}
  }

  // The port `port` is gone, with the browser's error text when it gave one.
  #lose(port, lastError, { quiet, heardHost }) {
    if (this.#port !== port) return;
    const pending = this.#pending;
    // The host ends the run after staging an update, without a word: this
    // close is updateHost's success.
    const staged = pending && pending.expects === 'close';
    if (staged) {
      this.#pending = null;
      pending.resolve();
    }
    const error = new DisconnectedError(lastError);
    error.heardHost = heardHost;
    // A silent start that reconnect() tries again keeps what waits to be sent.
    const retried = quiet && !heardHost;
    this.#detach(error, { keepQueue: retried });
    if (!staged && !retried) this.onDisconnect.emit(lastError);
  }

  #detach(error, { keepQueue = false } = {}) {
    this.#port = null;
    this.#joiner.reset();
    const settle = this.#settleReady;
    this.#settleReady = null;
    if (settle) settle.reject(error);
    if (keepQueue) return;
    const waiting = this.#pending ? [this.#pending, ...this.#queue] : this.#queue;
    this.#pending = null;
    this.#queue = [];
    for (const job of waiting) job.reject(error);
  }

  // ---- Commands, one at a time, in call order ---------------------------------

  #update(command, bytes, signature, expects) {
    let frame;
    try {
      const text = signatureText(signature);
      frame = { JSONCommand: command };
      if (text !== undefined) frame.signature = text;
      frame.data = toBase64(bytes);   // the payload must be the frame's last string member
    } catch (error) {
      return Promise.reject(error);
    }
    return this.#enqueue(command, frame, expects);
  }

  // `expects`: 'pong', 'status', 'close' (a command the host answers), or
  // null (resolved once posted).
  #enqueue(command, frame, expects) {
    let text;
    try {
      text = JSON.stringify(frame);
      if (text === undefined) throw new TypeError('the frame is not JSON');
    } catch (error) {
      return Promise.reject(error);
    }
    const limit = this.#maxMessageBytes;
    if (text.length * 3 > limit) {
      const bytes = text.length > limit ? text.length : utf8Length(text);
      if (bytes > limit) return Promise.reject(new MessageTooLargeError(bytes, limit));
    }
    if (!this.#port && !this.#reconnecting)
      return Promise.reject(new DisconnectedError(this.#closedByUs ? 'closed by the extension' : undefined));
    return new Promise((resolve, reject) => {
      this.#queue.push({ command, frame, expects, resolve, reject });
      this.#flush();
    });
  }

  #flush() {
    while (this.#port && this.#handshake === kHandshakeDone && !this.#pending && this.#queue.length) {
      const job = this.#queue.shift();
      try {
        this.#port.postMessage(job.frame);
      } catch (error) {
        job.reject(error);
        continue;
      }
      if (job.expects) this.#pending = job;
      else job.resolve();
    }
  }

  #finish(pending, settle) {
    this.#pending = null;
    settle();
    this.#flush();
  }
}

// Connects to the native host `name` through `runtime` (chrome.runtime,
// browser.runtime, or anything with connectNative). Options:
// maxMessageBytes, the largest message to post (default: the browser's).
export function connectHost(name, { runtime, ...options } = {}) {
  return new HostClient(name, runtime, options);
}
