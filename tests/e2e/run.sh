#!/usr/bin/env bash
# Runs the real-browser tests against the Linux host built with the test
# templates (build/linux-e2e). Each browser runs inside a network namespace of
# its own with only loopback, so nothing leaves the machine.
#   tests/e2e/run.sh [chromium] [firefox]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
browsers=("$@")
[ "${#browsers[@]}" -gt 0 ] || browsers=(chromium firefox)
export QUORVANE_E2E_TMP="${QUORVANE_E2E_TMP:-$here/../../build/e2e-tmp}"
mkdir -p "$QUORVANE_E2E_TMP"
status=0
for browser in "${browsers[@]}"; do
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh node "$here/$browser.mjs" || status=1
done
exit $status
