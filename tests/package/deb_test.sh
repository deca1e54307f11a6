#!/usr/bin/env bash
# The Debian package, installed for real and removed again, leaving the
# machine as it was: built twice (the same bytes), checked by lintian, then,
# in a mount namespace of its own with overlays on /etc, /usr and /var,
# installed with dpkg, its host refusing every way of changing itself, real
# headless Chromium and Firefox with an empty HOME reaching it, and purged.
#
# Needs root (mount namespaces, dpkg), lintian, and build/linux (the host, the
# sample library and nm-client); the browser part also tests/e2e's npm packages.
#   tests/package/deb_test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUORVANE_BUILD:-$root/build/linux}"

if [ "${1:-}" != --inside ]; then
    [ "$(id -u)" -eq 0 ] || { echo "deb_test: SKIPPED: needs root (dpkg, mount namespaces)"; exit 0; }
    command -v lintian >/dev/null || { echo "deb_test: FAILED: lintian is missing (scripts/setup.sh)" >&2; exit 1; }
    work="$(mktemp -d /tmp/qv-deb-XXXXXX)"
    trap 'umount -R "$work/overlays" 2>/dev/null || true; rm -rf "$work"' EXIT
    version="$(head -n 1 "$root/resources/version.txt" | tr -d '\r')"
    deb="$work/quorvane-host_${version}_amd64.deb"
    make_deb() {
        SOURCE_DATE_EPOCH=1700000000 "$root/scripts/package-deb.sh" --version "$version" \
            --host "$build/quorvane-chrome-plugin.exe" --templates "$root/tests/e2e/templates" \
            --maintainer "Vendor Example Ltd <support@vendor.example>" \
            --library "$build/samples/library/OLMEX.dll" --out "$1" >/dev/null
    }
    # Another umask and another folder: the same bytes.
    make_deb "$deb"
    (umask 077 && make_deb "$work/again/$(basename "$deb")")
    cmp "$deb" "$work/again/$(basename "$deb")" || { echo "FAILED: two builds of the package differ" >&2; exit 1; }
    echo "ok: two builds of the package are the same bytes"
    # lintian itself warns when run as root; the package must have no error.
    if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
        cat "$work/lintian.log" >&2
        echo "FAILED: lintian reports errors" >&2
        exit 1
    fi
    echo "ok: lintian: no errors$(grep -c '^W:' "$work/lintian.log" | sed 's/^0$//; s/.\+/, & warnings/')"
    unshare -m --propagation private "$0" --inside "$work" "$deb"
    exit $?
fi

# ---- Inside the mount namespace --------------------------------------------------
work="$2"
deb="$3"
source "$root/tests/support/checks.sh"

# Overlays whose upper layers live in a tmpfs of the namespace's own: what
# dpkg writes vanishes with the namespace.
mkdir -p "$work/overlays"
mount -t tmpfs tmpfs "$work/overlays"
for top in etc usr var; do
    mkdir -p "$work/overlays/$top/upper" "$work/overlays/$top/work"
    mount -t overlay overlay \
        -o "lowerdir=/$top,upperdir=$work/overlays/$top/upper,workdir=$work/overlays/$top/work" "/$top"
done

lib=/usr/lib/quorvane
places=(/etc/opt/chrome/native-messaging-hosts/com.quorvanehq.api.json
        /etc/opt/chrome/native-messaging-hosts/com.quorvanehq.api.opera.json
        /etc/chromium/native-messaging-hosts/com.quorvanehq.api.json
        /etc/chromium/native-messaging-hosts/com.quorvanehq.api.opera.json
        /usr/lib/mozilla/native-messaging-hosts/com.quorvanehq.api.firefox.json)
status_before="$(md5sum </var/lib/dpkg/status)"

if dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then pass "dpkg -i"; else fail "dpkg -i"; cat "$work/dpkg.log" >&2; fi
for place in "${places[@]}"; do
    grep -q "\"path\": \"$lib/quorvane-" "$place" 2>/dev/null || fail "$place names no packaged host"
done
[ "$(stat -c %a "$lib/quorvane-chrome-plugin.exe")" = 755 ] && [ "$(stat -c %a "$lib/OLMEX.dll")" = 644 ] ||
    fail "the files' modes"
grep -qx /etc/chromium/native-messaging-hosts/com.quorvanehq.api.json /var/lib/dpkg/info/quorvane-host.conffiles ||
    fail "the manifests under /etc are conffiles"

# What the package owns, to compare after each attempt to change it.
snapshot() {
    find "$lib" /etc/opt/chrome /etc/chromium /usr/lib/mozilla -printf '%p %m %s\n' | sort
    find "$lib" -type f -exec md5sum {} + | sort
}
home="$work/home"
mkdir -p "$home"
as_user() { env -i PATH=/usr/bin:/bin HOME="$home" "$@"; }

# Each way of changing the host: refused with one line, nothing changed, even
# for root.
refusals=(
    "install|1|nothing was installed|$lib/quorvane-chrome-plugin.exe"
    "--deploy|1|nothing was installed|$lib/quorvane-firefox-plugin.exe --deploy"
    "--update|0|nothing was updated|$lib/quorvane-opera-plugin.exe --update 1"
    "--uninstall|1|nothing was removed; remove the package with the package manager|$lib/quorvane-chrome-plugin.exe --uninstall"
)
before="$(snapshot)"
for refusal in "${refusals[@]}"; do
    IFS='|' read -r what code says command <<<"$refusal"
    set +e
    # shellcheck disable=SC2086 # the command's words have no blanks
    as_user $command >"$work/out.txt" 2>"$work/err.txt"
    got=$?
    set -e
    if [ "$got" != "$code" ] || ! grep -qF "$says" "$work/err.txt" || [ "$(snapshot)" != "$before" ]; then
        fail "refused: $what (exit $got, wanted $code)"
        sed 's/^/    /' "$work/err.txt" >&2
    else
        pass "refused: $what"
    fi
done
# The staged launch: only root could put such a file there.
cp "$lib/quorvane-chrome-plugin.exe" "$lib/quorvane-chrome-plugin-update.exe"
before_staged="$(snapshot)"
if as_user "$lib/quorvane-chrome-plugin-update.exe" 2>"$work/err.txt" && grep -qF "nothing was updated" "$work/err.txt" &&
   [ "$(snapshot)" = "$before_staged" ]; then
    pass "refused: the staged launch"
else
    fail "refused: the staged launch"
fi
rm "$lib/quorvane-chrome-plugin-update.exe"

# The updates the extension sends: the status the extensions know, the run
# ends (the ping after it is never answered), nothing changes.
for update in "updateDLL|Error updating OLMEX.dll" "updateNative|Error writing staged update file"; do
    IFS='|' read -r command status <<<"$update"
    as_user "$build/nm-client" --send "{\"JSONCommand\":\"$command\",\"data\":\"QUJDRA==\"}" \
        --send '{"JSONCommand":"ping"}' --expect 4 -- "$lib/quorvane-chrome-plugin.exe" chrome-extension://x/ \
        >"$work/session.txt" 2>&1 || true
    if grep -qxF "<- {\"topic\":\"status\", \"code\":\"1\", \"data\":\"$status\"}" "$work/session.txt" &&
       ! grep -qF pong "$work/session.txt" && [ "$(snapshot)" = "$before" ]; then
        pass "refused: $command"
    else
        fail "refused: $command"
        sed 's/^/    /' "$work/session.txt" >&2
    fi
done
grep -qF "Refused: updates are managed by the package that installed this host" \
    "$home/.local/state/Quorvane/native-quorvane.log" && pass "the log is the user's, and says why" ||
    fail "no refusal in $home/.local/state/Quorvane/native-quorvane.log"

# --check follows the registrations for every user.
if as_user "$lib/quorvane-chrome-plugin.exe" --check >"$work/check.txt" 2>&1 &&
   grep -qF "ok: registration: /etc/chromium/native-messaging-hosts/com.quorvanehq.api.json is a manifest" "$work/check.txt" &&
   grep -qF "result: Chrome can start the host" "$work/check.txt"; then
    pass "--check"
else
    fail "--check"
    sed 's/^/    /' "$work/check.txt" >&2
fi

# A real browser with an empty HOME finds the host for every user.
if [ -x /usr/lib/chromium/chromium ] && command -v firefox-esr >/dev/null && [ -d "$root/tests/e2e/node_modules/playwright-core" ]; then
    mkdir -p "$work/e2e"
    if QUORVANE_E2E_TMP="$work/e2e" unshare -n sh -c 'ip link set lo up && exec "$@"' sh \
            node "$root/tests/e2e/system.mjs"; then
        pass "Chromium reaches the packaged host"
    else
        fail "Chromium reaches the packaged host"
    fi
    if QUORVANE_E2E_TMP="$work/e2e" QUORVANE_E2E_SYSTEM=1 unshare -n sh -c 'ip link set lo up && exec "$@"' sh \
            node "$root/tests/e2e/firefox.mjs"; then
        pass "Firefox reaches the packaged host"
    else
        fail "Firefox reaches the packaged host"
    fi
else
    echo "note: no Chromium, Firefox or playwright-core (scripts/setup.sh): the browser part is skipped"
fi

if dpkg --purge quorvane-host >"$work/dpkg.log" 2>&1; then pass "dpkg --purge"; else fail "dpkg --purge"; cat "$work/dpkg.log" >&2; fi
left=()
for path in "$lib" "${places[@]}" /etc/opt/chrome /etc/chromium/native-messaging-hosts \
            /usr/lib/mozilla/native-messaging-hosts /usr/share/doc/quorvane-host; do
    [ ! -e "$path" ] || left+=("$path")
done
ls /var/lib/dpkg/info/quorvane-host.* >/dev/null 2>&1 && left+=(/var/lib/dpkg/info/quorvane-host.*)
if [ "${#left[@]}" -eq 0 ]; then pass "the purge leaves nothing"; else fail "the purge left ${left[*]}"; fi
[ "$(md5sum </var/lib/dpkg/status)" = "$status_before" ] && pass "dpkg's status as before" ||
    fail "dpkg's status differs from before"

[ "$failures" -eq 0 ] || { echo "deb_test: $failures FAILED" >&2; exit 1; }
echo "deb_test: passed"
