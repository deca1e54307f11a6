#!/usr/bin/env bash
# Measures the Linux host, and the Windows host under Wine, against floors
# measured in the same run (minimal reference hosts timed by a minimal C
# client, a plain pipe copy, coreutils' base64 -d, openssl dgst), prints the
# table and writes it as JSON to build/bench.json. Exits non-zero when a
# target is missed. Not part of the test command: it measures speed, and
# these figures need a machine that is otherwise idle. Then what an extension
# feels: the JavaScript package in headless Chromium against the host and the
# reference host (bench/browser_bench.mjs), in a network namespace with only
# loopback; its figures go to build/bench-browser.json.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build build/linux --target quorvane-host quorvane-host-signed sample_library_main bench_driver \
    reference_host minimal_client | tail -n 1
cmake --preset windows >/dev/null
cmake --build build/windows --target quorvane-host reference_host minimal_client | tail -n 1
cmake --preset linux-e2e >/dev/null
cmake --build build/linux-e2e --target quorvane-host sample_library_main | tail -n 1
source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
status=0
build/linux/bench/bench_driver --host build/linux/quorvane-chrome-plugin.exe \
    --reference build/linux/bench/reference_host --client build/linux/bench/minimal_client \
    --library build/linux/samples/library/OLMEX.dll \
    --signed-host build/linux/signed/quorvane-chrome-plugin.exe \
    --signing-key tests/keys/update-test-key.pem --signing-command scripts/update-signing.sh \
    --windows-host build/windows/quorvane-chrome-plugin.exe \
    --windows-reference build/windows/bench/reference_host.exe \
    --windows-client build/windows/bench/minimal_client.exe --json build/bench.json "$@" || status=$?

echo
browser_tmp="$(mktemp -d /tmp/qv-bench-XXXXXX)"
if [ "$(id -u)" -eq 0 ]; then isolate=(unshare -n); else isolate=(unshare -rn); fi
QUORVANE_E2E_TMP="$browser_tmp" QUORVANE_BROWSER_BENCH_JSON="$PWD/build/bench-browser.json" \
    "${isolate[@]}" sh -c 'ip link set lo up && exec "$@"' sh \
    node bench/browser_bench.mjs build/linux/bench/reference_host || status=1
rm -rf "$browser_tmp"
exit $status
