#!/usr/bin/env bash
# Builds the Debian package of the Linux host, installed for every user of a
# machine: the same bytes for the same inputs and SOURCE_DATE_EPOCH.
#
#   scripts/package-deb.sh --version V --host FILE --templates DIR --maintainer TEXT
#                          --out FILE [--library FILE]
#
#   --host FILE         the Linux host (build/<preset>/quorvane-chrome-plugin.exe)
#   --templates DIR     the manifest templates the host was built with
#   --maintainer TEXT   "Name <address>", the package's maintainer
#   --library FILE      the vendor's native library, installed as OLMEX.dll
#   --out FILE          the .deb to write
#
# What the package holds is the table `files` below, one line per file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

die() {
    echo "package-deb: $*" >&2
    exit 1
}

version="" host="" templates="" maintainer="" library="" out=""
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || die "$1 needs a value"
    case "$1" in
        --version) version="$2" ;;
        --host) host="$2" ;;
        --templates) templates="$2" ;;
        --maintainer) maintainer="$2" ;;
        --library) library="$2" ;;
        --out) out="$2" ;;
        *) die "unknown option $1" ;;
    esac
    shift 2
done
[ -n "$version" ] && [ -f "$host" ] && [ -d "$templates" ] && [ -n "$maintainer" ] && [ -n "$out" ] ||
    die "needs --version, --host FILE, --templates DIR, --maintainer TEXT and --out FILE"
[ -z "$library" ] || [ -f "$library" ] || die "no library $library"
[[ "$version" =~ ^[0-9][A-Za-z0-9.+~-]*$ ]] || die "'$version' is no Debian version"
command -v dpkg-deb >/dev/null || die "needs dpkg-deb"
: "${SOURCE_DATE_EPOCH:?set SOURCE_DATE_EPOCH to the release time}"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C

package=quorvane-host
lib=/usr/lib/quorvane
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
generated="$work/generated"
mkdir -p "$stage/DEBIAN" "$generated"

# The flavour's manifest for every user: its template with the absolute path
# of the packaged executable.
manifest() {
    local template="$1" executable="$2" name="$3"
    [ -f "$templates/$template" ] || die "no template $templates/$template"
    sed "s|EXE_PATH|$lib/$executable|g" "$templates/$template" >"$generated/$name"
    grep -q "\"name\": \"${name%.json}\"" "$generated/$name" ||
        die "$templates/$template does not name the host ${name%.json}"
}
manifest chrome.json quorvane-chrome-plugin.exe com.quorvanehq.api.json
manifest opera.json quorvane-opera-plugin.exe com.quorvanehq.api.opera.json
manifest firefox.json quorvane-firefox-plugin.exe com.quorvanehq.api.firefox.json

cat >"$generated/quorvane-managed" <<EOF
This host belongs to the package $package. The package manager installs,
updates and removes it; the host changes nothing of itself.
EOF

holder="${maintainer%% <*}"
year="$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)"
cat >"$generated/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quorvane native-messaging host
Upstream-Contact: $maintainer

Files: *
Copyright: $year $holder
License: proprietary
 Copyright (C) $year $holder. All rights reserved; distributed by the vendor.
EOF

cat >"$generated/lintian-overrides" <<EOF
# Google Chrome reads system-wide native-messaging manifests only from
# /etc/opt/chrome/native-messaging-hosts.
$package: dir-or-file-in-etc-opt [etc/opt/chrome/*]
# The vendor's library is installed as the vendor built it, byte for byte.
$package: unstripped-binary-or-object [usr/lib/quorvane/OLMEX.dll]
EOF

# The packaged host carries no symbols (the release build has no debug
# information either); its resources are data and stay.
strip --strip-unneeded --remove-section=.comment -o "$generated/quorvane-chrome-plugin.exe" "$host"

{
    echo "$package ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$generated/changelog.gz"

# MODE SOURCE DESTINATION (without the leading /), one line per file. The
# three executables are one file (hard links): each name chooses its browser.
# Files below /etc are the administrator's to change (conffiles).
files=(
    "0755 $generated/quorvane-chrome-plugin.exe $lib/quorvane-chrome-plugin.exe"
    "link $lib/quorvane-chrome-plugin.exe $lib/quorvane-firefox-plugin.exe"
    "link $lib/quorvane-chrome-plugin.exe $lib/quorvane-opera-plugin.exe"
    "0644 $generated/quorvane-managed $lib/quorvane-managed"
    "0644 $generated/com.quorvanehq.api.json /etc/opt/chrome/native-messaging-hosts/com.quorvanehq.api.json"
    "0644 $generated/com.quorvanehq.api.opera.json /etc/opt/chrome/native-messaging-hosts/com.quorvanehq.api.opera.json"
    "0644 $generated/com.quorvanehq.api.json /etc/chromium/native-messaging-hosts/com.quorvanehq.api.json"
    "0644 $generated/com.quorvanehq.api.opera.json /etc/chromium/native-messaging-hosts/com.quorvanehq.api.opera.json"
    "0644 $generated/com.quorvanehq.api.firefox.json /usr/lib/mozilla/native-messaging-hosts/com.quorvanehq.api.firefox.json"
    "0644 $generated/copyright /usr/share/doc/$package/copyright"
    "0644 $generated/changelog.gz /usr/share/doc/$package/changelog.gz"
    "0644 $generated/lintian-overrides /usr/share/lintian/overrides/$package"
)
[ -z "$library" ] || files+=("0644 $library $lib/OLMEX.dll")

for entry in "${files[@]}"; do
    read -r mode source destination <<<"$entry"
    mkdir -p "$stage$(dirname "$destination")"
    if [ "$mode" = link ]; then
        ln "$stage$source" "$stage$destination"
    else
        # Explicit modes: whatever the umask and the sources' own modes.
        install -m "$mode" "$source" "$stage$destination"
    fi
done
find "$stage" -type d -exec chmod 0755 {} +

(cd "$stage" && find etc -type f | sort | sed 's|^|/|') >"$stage/DEBIAN/conffiles"
chmod 0644 "$stage/DEBIAN/conffiles"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -print | sed 's|^\./||' | sort |
    xargs md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"

# The host needs the C library alone (libcrypto only checks updates, which a
# packaged host takes from the package manager instead).
glibc="$(objdump -T "$host" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)"
installed_size="$(du -s --apparent-size -k "$stage" --exclude=DEBIAN | cut -f1)"
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: libc6 (>= ${glibc:-2.17})
Section: web
Priority: optional
Homepage: https://quorvane.invalid/
Description: Quorvane native-messaging host for every user of the machine
 Connects the Quorvane browser extension to the vendor's native library.
 Registered for Chrome, Chromium and Firefox in their system-wide manifest
 folders, so that every user's browsers find it. The package manager updates
 and removes it; the host never updates itself.
EOF
chmod 0644 "$stage/DEBIAN/control"

# Every time in the package is the release's.
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
mkdir -p "$(dirname "$out")"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out" >/dev/null
echo "package-deb: $out"
