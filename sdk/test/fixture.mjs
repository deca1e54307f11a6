// The recorded host output the tests replay (made by record.mjs).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

export const fixtureFile = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures/host-output.json.gz');

// Raw inside the frame's JSON string on purpose: the host's echo hands back
// the frame's text as it came, so the reply carries quotes, backslashes,
// control characters, 2-, 3- and 4-byte characters. Long enough for several
// envelopes.
const unit = 'q\\"b\\\\c\u0001\t\n\u001f\u{1F600}\u00e9\u20ac\u{10FFFF}z';
export const awkwardText = unit.repeat(Math.ceil(1300000 / unit.length));

export function loadRecording() {
  return JSON.parse(zlib.gunzipSync(fs.readFileSync(fixtureFile)).toString('utf8'));
}
