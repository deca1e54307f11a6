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

source "$root/tests/support/checks.sh"

version="$(head -n 1 "$root/resources/version.txt" | tr -d '\r')"
release="$root/scripts/release.sh"
cp -r "$root/tests/e2e/templates" "$work/templates"
# The signing key is encrypted, as a vendor's would be.
echo "throwaway password" >key-password.txt
openssl req -x509 -newkey rsa:2048 -passout file:key-password.txt -days 2 -subj "/CN=Quorvane release test" \
    -addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Someone else" \
    -addext extendedKeyUsage=codeSigning -keyout other-key.pem -out other-cert.pem 2>/dev/null

# The vendor's update key, made here: a release refuses the repository's
# test keys, whose private halves are published.
"$root/scripts/update-signing.sh" new-key vendor-key >/dev/null
# The test key under other names, in another form of the same point too.
cp "$root/tests/keys/update-test-key.pub.pem" vendor-update.pub.pem
openssl ec -pubin -in "$root/tests/keys/update-test-key.pub.pem" -pubout -conv_form compressed \
    -out compressed.pub.pem 2>/dev/null

# ---- Refusals, before anything is built --------------------------------------
printf 'QUORVANE_TEMPLATE_DIR=templates\nQUORVANE_SIGNING=yes\n' >unknown.conf
key=(--update-public-key vendor-key/update-key.pub.pem)
vendor=(--template-dir templates --support-address support@vendor.example "${key[@]}")
refusals=(
    "no update key|no update public key: a host built without one installs any library|--template-dir templates --support-address support@vendor.example"
    "the test key under another name|vendor-update.pub.pem is the test key $root/tests/keys/update-test-key.|--template-dir templates --support-address support@vendor.example --update-public-key vendor-update.pub.pem"
    "the test key, compressed|compressed.pub.pem is the test key|--template-dir templates --support-address support@vendor.example --update-public-key compressed.pub.pem"
    "a private key as the update key|vendor-key/update-key.pem is not a PEM public key|--template-dir templates --support-address support@vendor.example --update-public-key vendor-key/update-key.pem"
    "--unsigned-updates with a key|--unsigned-updates and an update key|${vendor[*]} --unsigned-updates"
    "no templates|the built-in placeholder templates would be used|--support-address support@vendor.example ${key[*]}"
    "the built-in templates|resources/templates/chrome.json is the built-in placeholder template|--template-dir $root/resources/templates --support-address support@vendor.example ${key[*]}"
    "no support address|no support address: pass --support-address|--template-dir templates ${key[*]}"
    "a certificate without its key|signing needs both --cert PEM and --key PEM|${vendor[*]} --cert cert.pem"
    "a time-stamp server without a certificate|nothing would be signed|${vendor[*]} --timestamp-url http://127.0.0.1:9/"
    "an unknown config setting|unknown.conf:2: unknown setting QUORVANE_SIGNING|--config unknown.conf"
    "a missing Windows library|no Windows library|${vendor[*]} --windows-library missing/OLMEX.dll"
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

# A version of another form than major.minor.build[.revision] stops the
# release, as it stops the configuration, before anything is built.
mkdir -p tree/resources
cp -r "$root/scripts" "$root/cmake" tree/
printf '1.1.0-rc1\n' >tree/resources/version.txt
if tree/scripts/release.sh "${vendor[@]}" --dist "$work/refused" --build-dir "$work/refused-build" \
        >refusal.log 2>&1; then
    fail "refused: version 1.1.0-rc1 (the release went ahead)"
elif ! grep -qF 'tree/resources/version.txt:1: "1.1.0-rc1" is not a version' refusal.log; then
    fail "refused: version 1.1.0-rc1 (wanted FILE:LINE and the rule)"
    sed 's/^/    /' refusal.log >&2
elif [ -e "$work/refused" ] || [ -e "$work/refused-build" ]; then
    fail "refused: version 1.1.0-rc1 (it left files behind)"
else
    pass "refused: version 1.1.0-rc1"
fi

# ---- A release, built twice ---------------------------------------------------
cp vendor-key/update-key.pub.pem update-key.pub.pem
cp "$root/build/windows/samples/library/OLMEX.dll" vendor-library.dll
cat >release.conf <<'EOF'
# The throwaway vendor of the release test; paths relative to this file.
QUORVANE_TEMPLATE_DIR=templates
QUORVANE_SUPPORT_ADDRESS="support@vendor.example"
QUORVANE_UPDATE_PUBLIC_KEY=update-key.pub.pem
QUORVANE_PUBLISHER="Vendor Example Ltd"
SIGNING_CERT=cert.pem
SIGNING_KEY=key.pem
SIGNING_KEY_PASSWORD_FILE=key-password.txt
QUORVANE_WINDOWS_LIBRARY=vendor-library.dll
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
for what in "the Windows host" "the Linux host" "the Linux archive" "the Windows package" "the Debian package"; do
    check "$what: the same bytes from two folders" grep -q "$what: the same bytes in both builds" release.log
done

archive="quorvane-host-$version-linux-$(uname -m).tar.gz"
deb="quorvane-host_${version}_amd64.deb"
msi="quorvane-host-$version-windows-x86.msi"
sdk_version="$(node "$root/sdk/tools/version.mjs")"
sdk_archive="quorvane-host-client-$sdk_version.tgz"
check "dist holds the two hosts, the Windows and Debian packages, the extensions' package, their sums and the library kit" \
    test "$(cd "$dist" && LC_ALL=C ls | tr '\n' ' ')" = "SHA256SUMS library-kit quorvane-chrome-plugin.exe $archive $msi $sdk_archive $deb "
check "the extensions' package holds the module, its types, README and package.json of version $sdk_version" sh -c "
    test \"\$(tar -tzf '$dist/$sdk_archive' | sort | tr '\n' ' ')\" = \
        'package/README.md package/index.d.ts package/index.js package/package.json ' &&
    tar -xzOf '$dist/$sdk_archive' package/package.json | grep -qF '\"version\": \"$sdk_version\"'"
check "SHA256SUMS lists the package" grep -q " $deb\$" "$dist/SHA256SUMS"
check "the package holds the vendor's library" sh -c "
    dpkg-deb --fsys-tarfile '$dist/$deb' | tar -xOf - ./usr/lib/quorvane/OLMEX.dll |
        cmp - '$root/build/linux/samples/library/OLMEX.dll'"
check "sha256sum -c SHA256SUMS" sh -c "cd '$dist' && sha256sum -c SHA256SUMS"
check "osslsigncode verify -CAfile <the certificate>" \
    osslsigncode verify -CAfile cert.pem -in "$dist/quorvane-chrome-plugin.exe"
check "osslsigncode verify refuses another certificate" \
    sh -c "! osslsigncode verify -CAfile other-cert.pem -in '$dist/quorvane-chrome-plugin.exe'"
check "osslsigncode verify -CAfile <the certificate> accepts the Windows package" \
    osslsigncode verify -CAfile cert.pem -in "$dist/$msi"
# The package installs the signed host and the vendor's library, byte for byte.
msi_holds() {
    rm -rf msi-files && mkdir msi-files && msiextract -C msi-files "$dist/$msi" >/dev/null &&
        cmp "$(find msi-files -name quorvane-chrome-plugin.exe)" "$dist/quorvane-chrome-plugin.exe" &&
        cmp "$(find msi-files -name OLMEX.dll)" vendor-library.dll
}
check "the Windows package holds the signed host and the vendor's library" msi_holds

# An auditor's rebuild is unsigned: with the release's signature attached it
# is the release, byte for byte.
check "the rebuild with the release's signature attached is the release" sh -c "
    osslsigncode extract-signature -in '$dist/quorvane-chrome-plugin.exe' -out signature.der &&
    osslsigncode attach-signature -sigin signature.der -CAfile cert.pem \
        -in '$work/build/windows/quorvane-chrome-plugin.exe' -out rebuilt.exe &&
    cmp rebuilt.exe '$dist/quorvane-chrome-plugin.exe'"

package="${archive%.tar.gz}"
check "the archive holds the host, its install note and the library kit" \
    test "$(tar -tzf "$dist/$archive" | grep -v "^$package/library-kit/." | sort | tr '\n' ' ')" = \
    "$package/ $package/INSTALL.txt $package/library-kit/ $package/quorvane-chrome-plugin.exe "
tar -xzf "$dist/$archive"
check "the library kit in dist and in the archive is the same, with the interface's header" sh -c "
    diff -r '$dist/library-kit' '$package/library-kit' &&
    cmp '$dist/library-kit/include/quorvane_library.h' '$root/src/library/quorvane_library.h' &&
    test -f '$dist/library-kit/cmake/QuorvaneLibrary.cmake' && test -f '$dist/library-kit/example/CMakeLists.txt'"

# ---- Both hosts run and read their version -------------------------------------
ping='{"JSONCommand":"ping"}'
handshake="<- {\"topic\":\"hostVersion\", \"data\":\"$version\"}"
pong='<- {"topic":"pong"}'
check "the Linux host answers a ping and reports version $version" sh -c "
    '$root/build/linux/nm-client' --send '$ping' --expect 3 -- '$work/$package/quorvane-chrome-plugin.exe' \
        chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/ >linux-session.txt &&
    grep -qxF '$handshake' linux-session.txt && grep -qxF '$pong' linux-session.txt"

# The vendor's key is in the release: an update without its signature, or
# signed with the repository's test key, is refused; one the vendor signed is
# taken.
unsigned_update='{"JSONCommand":"updateDLL","data":"QUJD"}'
refused='<- {"topic":"status", "code":"1", "data":"Error updating OLMEX.dll"}'
check "the Linux host refuses an update its vendor did not sign" sh -c "
    cd '$work/$package' && '$root/build/linux/nm-client' --send '$unsigned_update' --expect 3 -- \
        ./quorvane-chrome-plugin.exe chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/ >refused-session.txt &&
    grep -qxF '$refused' refused-session.txt && ! test -e OLMEX.dll"
library="$root/build/linux/samples/library/OLMEX.dll"
# library_update KEY FILE: the updateDLL frame of the sample library signed with KEY.
library_update() {
    printf '{"JSONCommand":"updateDLL","signature":"%s","data":"%s"}' \
        "$("$root/scripts/update-signing.sh" sign "$1" updateDLL "$library")" "$(base64 -w0 "$library")" >"$2"
}
library_update "$root/tests/keys/update-test-key.pem" test-key-update.json
accepted="<- {\"topic\":\"status\", \"code\":\"0\", \"data\":\"$version\"}"
library_update vendor-key/update-key.pem vendor-update.json
check "the Linux host refuses a library signed with the test key" sh -c "
    cd '$work/$package' && '$root/build/linux/nm-client' --send-file '$work/test-key-update.json' --expect 3 -- \
        ./quorvane-chrome-plugin.exe chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/ >test-key-session.txt &&
    grep -qxF '$refused' test-key-session.txt && ! test -e OLMEX.dll"
check "the Linux host takes a library its vendor signed" sh -c "
    cd '$work/$package' && '$root/build/linux/nm-client' --send-file '$work/vendor-update.json' --expect 3 -- \
        ./quorvane-chrome-plugin.exe chrome-extension://amdklamlbnilalabmiblglaopnmpaoid/ >vendor-session.txt &&
    grep -qxF '$accepted' vendor-session.txt &&
    cmp OLMEX.dll '$library'"
rm -f "$work/$package/OLMEX.dll"

# The release's hosts are hardened, and the Windows one imports known DLLs only.
check "the release's Linux host is hardened" "$root/tests/release/hardening_check.sh" linux \
    "$work/build/linux/quorvane-chrome-plugin.exe"
check "the release's Windows host is hardened and imports known DLLs only" \
    "$root/tests/release/hardening_check.sh" windows "$work/build/windows/quorvane-chrome-plugin.exe"
check "the summary names the update key" grep -qF "updates: checked with the key in $work/update-key.pub.pem" release.log

# A release without update protection, asked for: it says so.
if "$release" --template-dir templates --support-address support@vendor.example --unsigned-updates \
        --dist "$work/unsigned" --build-dir "$work/unsigned-build" >unsigned.log 2>&1; then
    check "--unsigned-updates warns" \
        grep -qF "release: warning: --unsigned-updates: the hosts install any update an extension sends" unsigned.log
    check "--unsigned-updates: the summary says the updates are not signed" \
        grep -qF "updates: NOT SIGNED: both hosts install any library or executable an extension sends" unsigned.log
else
    fail "scripts/release.sh --unsigned-updates"
    sed 's/^/    /' unsigned.log >&2
fi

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
