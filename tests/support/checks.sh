# The shell tests' tally, sourced by them: pass, fail and check print one
# line each, and `failures` counts what failed.
failures=0
pass() { echo "ok: $1"; }
fail() {
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
}
# check WHAT COMMAND...: runs COMMAND, quietly unless it fails (its output is
# kept in $work/check.log, so the caller sets `work` first).
check() {
    local what="$1"
    shift
    if "$@" >"$work/check.log" 2>&1; then pass "$what"; else
        fail "$what"
        sed 's/^/    /' "$work/check.log" >&2
    fi
}
