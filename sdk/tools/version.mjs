// The package's version, derived from the host's version text in
// resources/version.txt: the host has four numbers, npm three, so
// major.minor.build with the revision as build metadata (1.0.0.1 is
// 1.0.0+1). npm ignores build metadata when it orders or publishes versions:
// a release whose revision alone changed needs no new package.
//
//   node sdk/tools/version.mjs           prints the package version
//   node sdk/tools/version.mjs --check   fails unless sdk/package.json has it
//   node sdk/tools/version.mjs --write   writes it into sdk/package.json
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const sdk = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const versionFile = path.resolve(sdk, '../resources/version.txt');
export const manifestFile = path.join(sdk, 'package.json');

export function packageVersion(hostVersion) {
  const match = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(hostVersion);
  if (!match) throw new RangeError(`not a host version of four numbers: ${JSON.stringify(hostVersion)}`);
  const [major, minor, build, revision] = match.slice(1).map((n) => BigInt(n).toString());
  return `${major}.${minor}.${build}+${revision}`;
}

export function hostVersion() {
  return fs.readFileSync(versionFile, 'utf8').split(/\r?\n/)[0];
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const wanted = packageVersion(hostVersion());
  const mode = process.argv[2];
  const manifestText = fs.readFileSync(manifestFile, 'utf8');
  const manifest = JSON.parse(manifestText);
  if (mode === '--check') {
    if (manifest.version !== wanted) {
      console.error(`sdk/package.json has version ${manifest.version}; resources/version.txt ` +
        `(${hostVersion()}) makes it ${wanted}: run node sdk/tools/version.mjs --write`);
      process.exit(1);
    }
  } else if (mode === '--write') {
    if (manifest.version !== wanted)
      fs.writeFileSync(manifestFile, manifestText.replace(/("version"\s*:\s*)"[^"]*"/, `$1"${wanted}"`));
  } else if (mode !== undefined) {
    console.error('usage: node sdk/tools/version.mjs [--check | --write]');
    process.exit(2);
  }
  console.log(wanted);
}
