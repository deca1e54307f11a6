#!/usr/bin/env bash
# Runs the real-browser tests against the Linux host built with the test
# templates (build/linux-e2e). Each browser runs inside a network namespace of
# its own with only loopback, so nothing leaves the machine.
#   tests/e2e/run.sh [chromium] [firefox]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
browsers=("$@")
[ "${#browsers[@]}" -gt 0 ] || browsers=(chromium firefox)
# A short folder of the run's own: the browsers put Unix sockets below it,
# whose paths may not exceed 107 bytes, however deep the checkout lies. Kept
# when a browser test failed, for its logs.
if [ -z "${QUORVANE_E2E_TMP:-}" ]; then
    QUORVANE_E2E_TMP="$(mktemp -d /tmp/qv-e2e-XXXXXX)"
    own_tmp=true
fi
export QUORVANE_E2E_TMP
mkdir -p "$QUORVANE_E2E_TMP"
# A network namespace needs root; anyone else gets one inside a user
# namespace of their own, where they count as root.
if [ "$(id -u)" -eq 0 ]; then
    isolate=(unshare -n)
elif unshare -rn true 2>/dev/null; then
    isolate=(unshare -rn)
else
    echo "e2e: SKIPPED: not root, and user namespaces are off (unshare -rn fails), so the browsers" \
         "cannot get a network namespace of their own; run as root, or allow user namespaces" \
         "(sysctl kernel.unprivileged_userns_clone=1 or user.max_user_namespaces > 0)"
    if [ "${own_tmp:-false}" = true ]; then rm -rf "$QUORVANE_E2E_TMP"; fi
    exit 0
fi
status=0
for browser in "${browsers[@]}"; do
    "${isolate[@]}" sh -c 'ip link set lo up && exec "$@"' sh node "$here/$browser.mjs" || status=1
done
if [ "$status" -eq 0 ] && [ "${own_tmp:-false}" = true ]; then rm -rf "$QUORVANE_E2E_TMP"; fi
[ "$status" -eq 0 ] || echo "e2e: the browsers' folders are kept in $QUORVANE_E2E_TMP"
exit $status
