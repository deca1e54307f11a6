// Types of quorvane-host-client.

/** The most Chromium posts to a native host in one message: UTF-8 bytes of its JSON text. */
export declare const kChromiumMaxMessageBytes: number;
/** The most Firefox delivers to a native host in one message, as measured. */
export declare const kFirefoxMaxMessageBytes: number;

/** One frame from the host, as the port delivers it. */
export interface Envelope {
  data: string;
}

/** Joins the host's data envelopes into logical messages. */
export declare class MessageJoiner {
  /**
   * Takes one envelope. Returns the logical message when the envelope ends
   * one (parsed JSON, or the joined text itself when it is not JSON), else
   * undefined. Throws a TypeError for anything that is not an envelope.
   */
  push(envelope: Envelope): unknown;
  /** Drops a half-joined message, as when the port disconnects inside one. */
  reset(): void;
  /** Whether a message has begun and not yet ended. */
  readonly joining: boolean;
}

/** The host answered a command with a status other than 0. */
export declare class HostError extends Error {
  readonly command: 'updateDLL' | 'updateNative' | string;
  readonly code: number;
  readonly text: string;
}

/** The port closed, or could not be opened, before an answer came. */
export declare class DisconnectedError extends Error {
  /** The browser's runtime.lastError text, when it gave one. */
  readonly lastError: string | undefined;
}

/** A message larger than the browser posts to a native host. */
export declare class MessageTooLargeError extends RangeError {
  readonly bytes: number;
  readonly limit: number;
}

/** Anything with connectNative: chrome.runtime, browser.runtime. */
export interface NativeRuntime {
  connectNative(application: string): NativePort;
  readonly lastError?: { message?: string } | undefined;
  getBrowserInfo?: unknown;
}

export interface NativePort {
  postMessage(message: unknown): void;
  disconnect(): void;
  onMessage: { addListener(listener: (message: any) => void): void };
  onDisconnect: { addListener(listener: (port: any) => void): void };
  error?: { message?: string } | null;
}

export interface HostEvent<Args extends unknown[]> {
  addListener(listener: (...args: Args) => void): void;
  removeListener(listener: (...args: Args) => void): void;
  hasListener(listener: (...args: Args) => void): boolean;
}

export interface HostInfo {
  /** The host's version text, as hostVersion carries it. */
  version: string;
  /** false when the host asked for the library (getDLL). */
  libraryPresent: boolean;
}

export interface UpdateOptions {
  /** The signature: base64 text, or its 64 bytes. */
  signature?: string | Uint8Array;
}

export interface ReconnectOptions {
  /** Ports opened in all before giving up (default 5). */
  attempts?: number;
  /** Wait between two attempts (default 200 ms). */
  delayMs?: number;
}

export interface HostClient {
  /** Resolves once the handshake's two messages have arrived. */
  readonly ready: Promise<HostInfo>;
  readonly connected: boolean;
  readonly maxMessageBytes: number;

  /** Every message that is not an answer to a host command: the library's messages. */
  readonly onMessage: HostEvent<[message: unknown]>;
  /** The host could not load the library; the frame that needed it was dropped. */
  readonly onLibraryLoadFailed: HostEvent<[reason: string]>;
  /** The port closed; the browser's lastError text when it gave one. */
  readonly onDisconnect: HostEvent<[lastError: string | undefined]>;

  /** Resolves on the host's pong. */
  ping(): Promise<void>;
  /** Resolves once posted: the host sends no answer. */
  setAddonVersion(version: string, fields?: Record<string, unknown>): Promise<void>;
  /** Resolves with the host's version from its status 0; rejects with a HostError. */
  updateLibrary(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: UpdateOptions): Promise<string>;
  /** Resolves when the port closes after staging; rejects with a HostError. Then call reconnect(). */
  updateHost(bytes: Uint8Array | ArrayBuffer | ArrayBufferView, options?: UpdateOptions): Promise<void>;
  /** Posts a frame for the library. Replies come through onMessage, not matched to frames. */
  send(frame: unknown): Promise<void>;
  /** Opens a new port until a host completes its handshake. */
  reconnect(options?: ReconnectOptions): Promise<HostInfo>;
  close(): void;
}

export interface ConnectOptions {
  runtime: NativeRuntime;
  /** The largest message to post, in UTF-8 bytes of its JSON text (default: the browser's limit). */
  maxMessageBytes?: number;
}

export declare function connectHost(name: string, options: ConnectOptions): HostClient;

/** Standard base64 of bytes, padded. */
export declare function toBase64(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): string;
