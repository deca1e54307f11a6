#!/usr/bin/env bash
# The release from end to end: scripts/release.sh refuses what a release must
# not be built with, then builds twice with a throwaway code-signing
# certificate and checks what lands in dist: the sums, the signature, the
# auditor's way of comparing a rebuild with the signed executable, the Linux
# archive, and both hosts still running and reading their version (the
# Windows one under Wine).
#
# Needs build/linux and build/windows (their nm-client) and Wine.
#   tests/release/release_test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$root/build/release-test"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

failures=0
pass() { echo "ok: $1"; }
fail() {
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
}
# check WHAT COMMAND...: runs COMMAND, quietly unless it fails.
check() {
    local what="$1"
    shift
    if "$@" >"$work/check.log" 2>&1; then pass "$what"; else
        fail "$what"
        sed 's/^/    /' "$work/check.log" >&2
    fi
}

version="$(head -n 1 "$root/resources/version.txt" | tr -d '\r')"
release="$root/scripts/release.sh"
cp -r "$root/tests/e2e/templates" "$work/templates"
# The signing key is encrypted, as a vendor's would be.
echo "throwaway password" >key-password.txt
openssl req -x509 -newkey rsa:2048 -passout file:key-password.txt -days 2 -subj "/CN=Quorvane release test" \
    -addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Someone else" \
    -addext extendedKeyUsage=codeSigning -keyout other-key.pem -out other-cert.pem 2>/dev/null

# ---- Refusals, before anything is built --------------------------------------
printf 'QUORVANE_TEMPLATE_DIR=templates\nQUORVANE_SIGNING=yes\n' >unknown.conf
vendor=(--template-dir templates --support-address support@vendor.example)
refusals=(
    "no templates|the built-in placeholder templates would be used|--support-address support@vendor.example"
    "the built-in templates|resources/templates/chrome.json is the built-in placeholder template|--template-dir $root/resources/templates --support-address support@vendor.example"
    "no support address|no support address: pass --support-address|--template-dir templates"
    "a certificate without its key|signing needs both --cert PEM and --key PEM|${vendor[*]} --cert cert.pem"
    "a time-stamp server without a certificate|nothing would be signed|${vendor[*]} --timestamp-url http://127.0.0.1:9/"
    "an unknown config setting|unknown.conf:2: unknown setting QUORVANE_SIGNING|--config unknown.conf"
)
for refusal in "${refusals[@]}"; do
    IFS='|' read -r what expected arguments <<<"$refusal"
    # shellcheck disable=SC2086 # the arguments are words without blanks
    if "$release" $arguments --dist "$work/refused" --build-dir "$work/refused-build" >refusal.log 2>&1; then
        fail "refused: $what (the release went ahead)"
    elif ! grep -qF -- "$expected" refusal.log; then
        fail "refused: $what (wanted \"$expected\")"
        sed 's/^/    /' refusal.log >&2
    elif [ -e "$work/refused" ] || [ -e "$work/refused-build" ]; then
        fail "refused: $what (it left files behind)"
    else
        pass "refused: $what"
    fi
done

# ---- A release, built twice ---------------------------------------------------
cp "$root/tests/keys/update-test-key.pub.pem" update-key.pub.pem
cat >release.conf <<'EOF'
# The throwaway vendor of the release test; paths relative to this file.
QUORVANE_TEMPLATE_DIR=templates
QUORVANE_SUPPORT_ADDRESS="support@vendor.example"
QUORVANE_UPDATE_PUBLIC_KEY=update-key.pub.pem
QUORVANE_PUBLISHER="Vendor Example Ltd"
SIGNING_CERT=cert.pem
SIGNING_KEY=key.pem
SIGNING_KEY_PASSWORD_FILE=key-password.txt
QUORVANE_LINUX_LIBRARY=OLMEX.dll
EOF
cp "$root/build/linux/samples/library/OLMEX.dll" OLMEX.dll
dist="$work/dist"
if ! "$release" --config release.conf --verify-reproducible --dist "$dist" --build-dir "$work/build" \
        >release.log 2>&1; then
    cat release.log >&2
    fail "scripts/release.sh --verify-reproducible"
    exit 1
fi
cat release.log
for what in "the Windows host" "the Linux host" "the Linux archive" "the Debian package"; do
    check "$what: the same bytes from two folders" grep -q "$what: the same bytes in both builds" release.log
done

archive="quorvane-host-$version-linux-$(uname -m).tar.gz"
deb="quorvane-host_${version}_amd64.deb"
check "dist holds the two hosts, the package and their sums" \
    test "$(cd "$dist" && ls | tr '\n' ' ')" = "SHA256SUMS quorvane-chrome-plugin.exe $archive $deb "
check "SHA256SUMS lists the package" grep -q " $deb\$" "$dist/SHA256SUMS"
check "the package holds the vendor's library" sh -c "
    dpkg-deb --fsys-tarfile '$dist/$deb' | tar -xOf - ./usr/lib/quorvane/OLMEX.dll |
        cmp - '$root/build/linux/samples/library/OLMEX.dll'"
check "sha256sum -c SHA256SUMS" sh -c "cd '$dist' && sha256sum -c SHA256SUMS"
check "osslsigncode verify -CAfile <the certificate>" \
    osslsigncode verify -CAfile cert.pem -in "$dist/quorvane-chrome-plugin.exe"
check "osslsigncode verify refuses another certificate" \
    sh -c "! osslsigncode verify -CAfile other-cert.pem -in '$dist/quorvane-chrome-plugin.exe'"

# An auditor's rebuild is unsigned: with the release's signature attached it
# is the release, byte for byte.
check "the rebuild with the release's signature attached is the release" sh -c "
    osslsigncode extract-signature -in '$dist/quorvane-chrome-plugin.exe' -out signature.der &&
    osslsigncode attach-signature -sigin signature.der -CAfile cert.pem \
        -in '$work/build/windows/quorvane-chrome-plugin.exe' -out rebuilt.exe &&
    cmp rebuilt.exe '$dist/quorvane-chrome-plugin.exe'"

package="${archive%.tar.gz}"
check "the archive holds the host and its install note" test "$(tar -tzf "$dist/$archive" | sort | tr '\n' ' ')" = \
    "$package/ $package/INSTALL.txt $package/quorvane-chrome-plugin.exe "
tar -xzf "$dist/$archive"

# ---- Both hosts run and read their version -------------------------------------
ping='{"JSONCommand":"ping"}'
handshake="<- {\"topic\":\"hostVersion\", \"data\":\"$version\"}"
pong='<- {"topic":"pong"}'
check "the Linux host answers a ping and reports version $version" sh -c "
    '$root/build/linux/nm-client' --send '$ping' --expect 3 -- '$work/$package/quorvane-chrome-plugin.exe' \
        chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/ >linux-session.txt &&
    grep -qxF '$handshake' linux-session.txt && grep -qxF '$pong' linux-session.txt"

# The vendor's key is in the release: an update without its signature is refused.
unsigned_update='{"JSONCommand":"updateDLL","data":"QUJD"}'
refused='<- {"topic":"status", "code":"1", "data":"Error updating OLMEX.dll"}'
check "the Linux host refuses an update its vendor did not sign" sh -c "
    cd '$work/$package' && '$root/build/linux/nm-client' --send '$unsigned_update' --expect 3 -- \
        ./quorvane-chrome-plugin.exe chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/ >refused-session.txt &&
    grep -qxF '$refused' refused-session.txt && ! test -e OLMEX.dll"

# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
wine_start
trap wine_stop EXIT
mkdir -p wine
cp "$dist/quorvane-chrome-plugin.exe" wine/
signed_host="$(winepath -w "$work/wine/quorvane-chrome-plugin.exe")"
check "the signed Windows host runs --test under Wine" sh -c "
    wine '$work/wine/quorvane-chrome-plugin.exe' --test </dev/null &&
    grep -q 'With command: 0' wine/native-quorvane.log"
check "the signed Windows host answers a ping and reports version $version" sh -c "
    wine '$root/build/windows/nm-client.exe' --send '$ping' --expect 3 -- '$signed_host' \
        chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/ </dev/null | tr -d '\r' >windows-session.txt &&
    grep -qxF '$handshake' windows-session.txt && grep -qxF '$pong' windows-session.txt"

if [ "$failures" -gt 0 ]; then
    echo "release test: $failures checks FAILED" >&2
    exit 1
fi
echo "release test: all checks passed"
