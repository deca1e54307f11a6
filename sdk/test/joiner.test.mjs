import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { MessageJoiner } from '../index.js';
import { loadRecording } from './fixture.mjs';
import { messagesOf } from './fake_runtime.mjs';

const recording = loadRecording();
const session = messagesOf(recording.session.received);
const [, , pong, echo, ...rest] = session;
const report = rest.slice(0, 5);

// Pushes every body; returns what push() gave back, undefined results left out.
function joinAll(joiner, bodies) {
  return bodies.map((body) => joiner.push(JSON.parse(body))).filter((m) => m !== undefined);
}

describe('MessageJoiner', () => {
  test('joins a long recorded message full of awkward characters', () => {
    assert.ok(echo.length > 2, `the recording should hold several envelopes, has ${echo.length}`);
    const joiner = new MessageJoiner();
    const results = echo.map((body) => joiner.push(JSON.parse(body)));
    assert.deepEqual(results.slice(0, -1), Array(echo.length - 1).fill(undefined));
    assert.deepEqual(results.at(-1), { topic: 'echo', data: recording.session.sent[1] });
    assert.equal(joiner.joining, false);
  });

  test('two messages back to back come out one at a time, in order', () => {
    const joined = joinAll(new MessageJoiner(), [...pong, ...report.flat()]);
    assert.deepEqual(joined.map((m) => m.topic),
      ['pong', 'report.flavour', 'report.table', 'report.versionLength', 'report.version', 'report.calls']);
  });

  test('reset() drops a half-joined message', () => {
    const joiner = new MessageJoiner();
    joinAll(joiner, echo.slice(0, 2));
    assert.equal(joiner.joining, true);
    joiner.reset();
    assert.equal(joiner.joining, false);
    assert.deepEqual(joinAll(joiner, pong), [{ topic: 'pong' }]);
  });

  const texts = [
    { name: 'text that is not JSON', pieces: ['not ', 'JSON'], expected: 'not JSON' },
    { name: 'an empty message', pieces: [], expected: '' },
    { name: 'a JSON array', pieces: ['[1,', '2]'], expected: [1, 2] },
    { name: 'a 4-byte character whole in each piece', pieces: ['{"t":"\u{1F600}', '\u{1F600}"}'], expected: { t: '\u{1F600}\u{1F600}' } },
  ];
  for (const { name, pieces, expected } of texts) {
    test(`joins ${name}`, () => {
      const joiner = new MessageJoiner();
      for (const data of pieces) assert.equal(joiner.push({ data }), undefined);
      assert.deepEqual(joiner.push({ data: '' }), expected);
    });
  }

  for (const envelope of [null, undefined, 'text', {}, { data: 5 }, { topic: 'pong' }]) {
    test(`refuses ${JSON.stringify(envelope)} as an envelope`, () => {
      assert.throws(() => new MessageJoiner().push(envelope), TypeError);
    });
  }
});
