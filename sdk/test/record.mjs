// Records what a real Linux host sends, as the browser would hand it to the
// extension (one JSON text per frame), into test/fixtures/host-output.json.gz.
// Run once after a change of the host's output; the tests replay the file.
//   node sdk/test/record.mjs [BUILD-DIR]     (default build/linux)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { awkwardText, fixtureFile } from './fixture.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] || path.join(here, '../../build/linux'));

function frame(text) {
  const body = Buffer.from(text, 'utf8');
  const length = Buffer.alloc(4);
  length.writeInt32LE(body.length);
  return Buffer.concat([length, body]);
}

// Starts a copy of the host in a folder of its own (with the sample library
// or without), sends `frames`, closes its input and returns every frame body
// it wrote.
async function run(frames, { library }) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-record-'));
  try {
    const host = path.join(folder, 'quorvane-chrome-plugin.exe');
    fs.copyFileSync(path.join(build, 'quorvane-chrome-plugin.exe'), host);
    fs.chmodSync(host, 0o755);
    if (library) fs.copyFileSync(path.join(build, 'samples/library/OLMEX.dll'), path.join(folder, 'OLMEX.dll'));
    const child = spawn(host, ['chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/'], {
      cwd: folder, stdio: ['pipe', 'pipe', 'inherit'] });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    for (const text of frames) child.stdin.write(frame(text));
    child.stdin.end();
    await new Promise((resolve) => child.on('close', resolve));
    const out = Buffer.concat(chunks);
    const bodies = [];
    for (let at = 0; at + 4 <= out.length;) {
      const length = out.readInt32LE(at);
      bodies.push(out.subarray(at + 4, at + 4 + length).toString('utf8'));
      at += 4 + length;
    }
    return { sent: frames, received: bodies };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const echo = JSON.stringify({ sample: 'echo' }).slice(0, -1) + `,"text":"${awkwardText}"}`;
const recording = {
  version: fs.readFileSync(path.join(here, '../../resources/version.txt'), 'utf8').split(/\r?\n/)[0],
  // The handshake, a ping, a long message full of awkward characters, five
  // messages back to back, and an update the host refuses.
  session: await run([
    '{"JSONCommand":"ping"}',
    echo,
    '{"sample":"report"}',
    '{"JSONCommand":"updateDLL","data":"not base64"}',
  ], { library: true }),
  // No library: getDLL, then an update that installs one.
  noLibrary: await run(['{"JSONCommand":"updateDLL","data":"QUJD"}'], { library: false }),
};
fs.writeFileSync(fixtureFile, zlib.gzipSync(JSON.stringify(recording), { level: 9 }));
const size = fs.statSync(fixtureFile).size;
console.log(`recorded ${recording.session.received.length + recording.noLibrary.received.length} frames ` +
  `into ${path.relative(process.cwd(), fixtureFile)} (${size} bytes)`);
