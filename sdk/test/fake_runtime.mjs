// A stand-in for chrome.runtime / browser.runtime: connectNative returns a
// port the test drives, delivering envelopes as the browser parses them.
class ListenerList {
  listeners = [];
  addListener(listener) { this.listeners.push(listener); }
  removeListener(listener) { this.listeners = this.listeners.filter((l) => l !== listener); }
}

export class FakePort {
  onMessage = new ListenerList();
  onDisconnect = new ListenerList();
  posted = [];
  disconnectedByExtension = false;

  constructor(runtime, name) {
    this.runtime = runtime;
    this.name = name;
  }

  postMessage(message) {
    if (this.closed) throw new Error('Attempting to use a disconnected port object');
    this.posted.push(JSON.parse(JSON.stringify(message)));
  }

  disconnect() {
    this.disconnectedByExtension = true;
    this.closed = true;
  }

  // Host side: frame bodies as the host wrote them.
  deliver(bodies) {
    for (const body of bodies) for (const listener of this.onMessage.listeners) listener(JSON.parse(body), this);
  }

  // The host's end of the pipe closed; Chromium's way of telling why.
  close(lastError) {
    this.closed = true;
    this.runtime.lastError = lastError === undefined ? undefined : { message: lastError };
    for (const listener of this.onDisconnect.listeners) listener(this);
    this.runtime.lastError = undefined;
  }
}

export class FakeRuntime {
  ports = [];
  lastError = undefined;

  // `onConnect(port, count)` plays the host for each new port, after
  // connectNative has returned (as a browser delivers nothing before).
  constructor(onConnect = () => {}) {
    this.onConnect = onConnect;
  }

  connectNative(name) {
    const port = new FakePort(this, name);
    this.ports.push(port);
    const count = this.ports.length;
    queueMicrotask(() => this.onConnect(port, count));
    return port;
  }

  get port() {
    return this.ports[this.ports.length - 1];
  }
}

// Frame bodies grouped into logical messages (each group ends with its
// terminator envelope).
export function messagesOf(bodies) {
  const messages = [];
  let current = [];
  for (const body of bodies) {
    current.push(body);
    if (JSON.parse(body).data === '') {
      messages.push(current);
      current = [];
    }
  }
  return messages;
}

// One logical message as the host would send it in a single envelope.
export function envelopesOf(text) {
  return [JSON.stringify({ data: text }), '{"data":""}'];
}

// Lets promise callbacks run.
export const settle = () => new Promise((resolve) => setImmediate(resolve));
