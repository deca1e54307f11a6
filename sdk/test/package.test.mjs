import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { packageVersion } from '../tools/version.mjs';

const sdk = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

describe('the package', () => {
  const versions = [
    ['1.0.0.1', '1.0.0+1'],
    ['2.10.300.4000', '2.10.300+4000'],
    ['01.02.03.04', '1.2.3+4'],          // npm allows no leading zeros
  ];
  for (const [host, npm] of versions) {
    test(`host version ${host} is package version ${npm}`, () => assert.equal(packageVersion(host), npm));
  }
  for (const bad of ['1.0.0', '1.0.0.1.2', '1.0.0.1-beta', ' 1.0.0.1', '']) {
    test(`refuses ${JSON.stringify(bad)} as a host version`, () => assert.throws(() => packageVersion(bad), RangeError));
  }

  test('package.json has the version resources/version.txt makes', () => {
    const check = spawnSync(process.execPath, [path.join(sdk, 'tools/version.mjs'), '--check'], { encoding: 'utf8' });
    assert.equal(check.status, 0, check.stderr);
  });

  test('exports and types name files the package ships', async () => {
    const manifest = JSON.parse(fs.readFileSync(path.join(sdk, 'package.json'), 'utf8'));
    const named = [manifest.types, manifest.exports['.'].types, manifest.exports['.'].default];
    for (const file of named) {
      assert.ok(fs.existsSync(path.join(sdk, file)), `${file} is missing`);
      assert.ok(manifest.files.includes(file.replace(/^\.\//, '')), `${file} is not in "files"`);
    }
    // The package imports itself by its name through "exports".
    const self = await import(manifest.name);
    assert.equal(typeof self.connectHost, 'function');
    assert.equal(typeof self.MessageJoiner, 'function');
  });
});
