#!/usr/bin/env bash
# Measures the Linux host against floors taken in the same run (a minimal
# reference host, a plain pipe copy, coreutils' base64 -d, openssl dgst),
# prints the table and writes it as JSON to build/bench.json. Exits non-zero
# when a target is missed. Not part of the test command: it measures speed, and these figures
# need a machine that is otherwise idle.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh linux
cmake --preset linux >/dev/null
cmake --build build/linux --target quorvane-host quorvane-host-signed sample_library_main bench_driver \
    reference_host | tail -n 1
exec build/linux/bench/bench_driver --host build/linux/quorvane-chrome-plugin.exe \
    --reference build/linux/bench/reference_host \
    --library build/linux/samples/library/OLMEX.dll \
    --signed-host build/linux/signed/quorvane-chrome-plugin.exe \
    --signing-key tests/keys/update-test-key.pem --signing-command scripts/update-signing.sh \
    --json build/bench.json "$@"
