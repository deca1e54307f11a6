#!/usr/bin/env bash
# Builds the libFuzzer targets, replays the seed corpus in tests/fuzz/corpus,
# then fuzzes each target for SECONDS (default 60). Fails on any finding; a
# finding's reproducer is left in build/linux-fuzz/findings/ (add it to the
# target's corpus once the fault is fixed).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh 3600            # the long run: an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

cmake --preset linux-fuzz >/dev/null
cmake --build build/linux-fuzz

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for binary in build/linux-fuzz/fuzz/fuzz_*; do targets+=("$(basename "$binary")"); done
fi

findings=build/linux-fuzz/findings
mkdir -p "$findings"
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for target in "${targets[@]}"; do
    binary="build/linux-fuzz/fuzz/$target"
    corpus="tests/fuzz/corpus/$target"
    work="build/linux-fuzz/work/$target"
    mkdir -p "$corpus" "$work"
    echo "fuzz: $target: replaying $(ls "$corpus" | wc -l) seeds, then ${seconds}s"
    # A hang never ends, while a machine busy with other work has been seen to
    # stall a unit of a fraction of a millisecond for 25 s: the time-out only
    # has to tell the two apart.
    options=(-artifact_prefix="$findings/$target-" -malloc_limit_mb=4096 -rss_limit_mb=4096
             -timeout=120 -print_final_stats=1)
    if ! "$binary" "${options[@]}" -runs=0 "$corpus" >"$work.replay.log" 2>&1 ||
       ! "$binary" "${options[@]}" -max_total_time="$seconds" "$work" "$corpus" >"$work.log" 2>&1; then
        echo "fuzz: $target: FINDING (see $work.log and $findings)"
        grep -E "ERROR|SUMMARY" "$work.replay.log" "$work.log" | head -5 || true
        failed+=("$target")
    else
        grep -E "^stat::number_of_executed_units" "$work.log" | sed "s/^/fuzz: $target: /" || true
    fi
done
if [ "${#failed[@]}" -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}"
    exit 1
fi
echo "fuzz: clean"
