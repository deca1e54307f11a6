#!/usr/bin/env bash
# The whole test run: installs what is missing, builds both targets and the
# sanitizer build, and runs every test suite, Linux and Windows (under Wine).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

scripts/setup.sh
scripts/build.sh linux windows linux-asan linux-e2e

failed=()
run() {
    local name="$1"
    shift
    echo
    echo "==== $name"
    if "$@"; then echo "==== $name: passed"; else echo "==== $name: FAILED"; failed+=("$name"); fi
}

run "Linux tests" ctest --test-dir build/linux -j2 --output-on-failure --timeout 300

source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
run "Windows tests (Wine)" ctest --test-dir build/windows --output-on-failure --timeout 600

# scripts/release.sh with a throwaway certificate: two builds compared byte for
# byte, the signature verified, and the signed host run under Wine.
run "Release" tests/release/release_test.sh

run "Debian package" tests/package/deb_test.sh

# AddressSanitizer and UndefinedBehaviorSanitizer, LeakSanitizer on.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=86"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run "Sanitizer tests" ctest --test-dir build/linux-asan -j2 --output-on-failure --timeout 600

# Real headless Chromium and Firefox against the host installed by its own
# installation, each in a network namespace with only loopback.
run "Browser tests" tests/e2e/run.sh chromium firefox

# The seed corpus replayed, then about a minute of fuzzing per target.
run "Fuzzing" scripts/fuzz.sh "${QUORVANE_FUZZ_SECONDS:-60}"

echo
if [ "${#failed[@]}" -gt 0 ]; then
    echo "test: FAILED: ${failed[*]}"
    exit 1
fi
echo "test: all suites passed"
