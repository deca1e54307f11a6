#!/usr/bin/env bash
# Builds a release: both hosts from clean build folders with the vendor's
# configuration, and in the dist folder
#   quorvane-chrome-plugin.exe                   the Windows host, Authenticode-signed
#                                                when a certificate and key are given
#   quorvane-host-VERSION-linux-ARCH.tar.gz      the Linux host and its install note
#   quorvane-host_VERSION_amd64.deb              the Linux host for every user of a machine
#                                                (scripts/package-deb.sh)
#   SHA256SUMS                                   the sums of all three
#
#   scripts/release.sh [--config FILE] [OPTIONS]
#
# Each option has a line NAME=value in the config file (relative paths there
# are taken from the config file's folder); the command line wins.
#   --template-dir DIR         QUORVANE_TEMPLATE_DIR       required: chrome.json, firefox.json and
#                                                          opera.json allowing your extensions
#   --support-address TEXT     QUORVANE_SUPPORT_ADDRESS    required: ends the installation error dialogs
#   --publisher TEXT           QUORVANE_PUBLISHER
#   --update-public-key PEM    QUORVANE_UPDATE_PUBLIC_KEY
#   --cert PEM                 SIGNING_CERT                code-signing certificate (and its chain)
#   --key PEM                  SIGNING_KEY                 its private key
#   --key-password-file FILE   SIGNING_KEY_PASSWORD_FILE   the key's password, when it has one
#   --timestamp-url URL        TIMESTAMP_URL               RFC 3161 time-stamp server (none unless given)
#   --linux-library FILE       QUORVANE_LINUX_LIBRARY      the vendor's Linux library, packaged in the .deb
#   --dist DIR                 where the artifacts go (default: dist)
#   --build-dir DIR            the build folders (default: build/release); emptied first
#   --verify-reproducible      build a second time, from a copy of the sources in other
#                              folders, and refuse unless both give the same bytes
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

die() {
    echo "release: $*" >&2
    exit 1
}

usage() {
    sed -n '/^#   scripts/,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

settings=(QUORVANE_TEMPLATE_DIR QUORVANE_SUPPORT_ADDRESS QUORVANE_PUBLISHER QUORVANE_UPDATE_PUBLIC_KEY
          SIGNING_CERT SIGNING_KEY SIGNING_KEY_PASSWORD_FILE TIMESTAMP_URL QUORVANE_LINUX_LIBRARY)
path_settings=" QUORVANE_TEMPLATE_DIR QUORVANE_UPDATE_PUBLIC_KEY SIGNING_CERT SIGNING_KEY SIGNING_KEY_PASSWORD_FILE QUORVANE_LINUX_LIBRARY "
cmake_settings=(QUORVANE_TEMPLATE_DIR QUORVANE_SUPPORT_ADDRESS QUORVANE_PUBLISHER QUORVANE_UPDATE_PUBLIC_KEY)
declare -A value=()

# VALUE as an absolute path, relative ones taken from BASE.
absolute() {
    case "$2" in
        /*) realpath -m -- "$2" ;;
        *) realpath -m -- "$1/$2" ;;
    esac
}

# Sets a setting from BASE (the folder relative paths start from), unless the
# command line has set it already.
set_value() {
    local name="$1" text="$2" base="$3" overrides="$4"
    if [ "$overrides" = no ] && [ -n "${value[$name]+set}" ]; then return; fi
    if [[ "$path_settings" == *" $name "* ]] && [ -n "$text" ]; then text="$(absolute "$base" "$text")"; fi
    value[$name]="$text"
}

config=""
dist="$root/dist"
build="$root/build/release"
verify=false
while [ $# -gt 0 ]; do
    option="$1"
    case "$option" in
        --verify-reproducible) verify=true; shift; continue ;;
        -h | --help) usage ;;
    esac
    [ $# -ge 2 ] || usage
    case "$option" in
        --config) config="$(absolute "$PWD" "$2")" ;;
        --template-dir) set_value QUORVANE_TEMPLATE_DIR "$2" "$PWD" yes ;;
        --support-address) set_value QUORVANE_SUPPORT_ADDRESS "$2" "$PWD" yes ;;
        --publisher) set_value QUORVANE_PUBLISHER "$2" "$PWD" yes ;;
        --update-public-key) set_value QUORVANE_UPDATE_PUBLIC_KEY "$2" "$PWD" yes ;;
        --cert) set_value SIGNING_CERT "$2" "$PWD" yes ;;
        --key) set_value SIGNING_KEY "$2" "$PWD" yes ;;
        --key-password-file) set_value SIGNING_KEY_PASSWORD_FILE "$2" "$PWD" yes ;;
        --timestamp-url) set_value TIMESTAMP_URL "$2" "$PWD" yes ;;
        --linux-library) set_value QUORVANE_LINUX_LIBRARY "$2" "$PWD" yes ;;
        --dist) dist="$(absolute "$PWD" "$2")" ;;
        --build-dir) build="$(absolute "$PWD" "$2")" ;;
        *) usage ;;
    esac
    shift 2
done

if [ -n "$config" ]; then
    [ -f "$config" ] || die "no config file $config"
    line_number=0
    while IFS= read -r line || [ -n "$line" ]; do
        line_number=$((line_number + 1))
        line="${line%$'\r'}"
        [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
        [[ "$line" =~ ^[[:space:]]*([A-Z_]+)[[:space:]]*=[[:space:]]*(.*[^[:space:]])?[[:space:]]*$ ]] ||
            die "$config:$line_number: not a line NAME=value"
        name="${BASH_REMATCH[1]}"
        text="${BASH_REMATCH[2]}"
        [[ " ${settings[*]} " == *" $name "* ]] || die "$config:$line_number: unknown setting $name (known: ${settings[*]})"
        if [[ "$text" =~ ^\"(.*)\"$ || "$text" =~ ^\'(.*)\'$ ]]; then text="${BASH_REMATCH[1]}"; fi
        set_value "$name" "$text" "$(dirname "$config")" no
    done <"$config"
fi

# ---- What must be given -----------------------------------------------------
builtin_templates="$root/resources/templates"
refuse_templates() {
    die "$1
  A release allows the vendor's own extensions, never the built-in placeholder ids.
  Pass --template-dir DIR (or QUORVANE_TEMPLATE_DIR=DIR in the --config file): a folder
  with chrome.json, firefox.json and opera.json in the form of $builtin_templates."
}
templates="${value[QUORVANE_TEMPLATE_DIR]:-}"
[ -n "$templates" ] || refuse_templates "no templates given: the built-in placeholder templates would be used."
[ -d "$templates" ] || die "the template folder $templates does not exist"
for flavour in chrome firefox opera; do
    if cmp -s "$templates/$flavour.json" "$builtin_templates/$flavour.json"; then
        refuse_templates "$templates/$flavour.json is the built-in placeholder template."
    fi
done
[ -n "${value[QUORVANE_SUPPORT_ADDRESS]:-}" ] ||
    die "no support address: pass --support-address TEXT (or QUORVANE_SUPPORT_ADDRESS=TEXT in the --config file), the address the installation error dialogs end with"
[ -z "${value[QUORVANE_UPDATE_PUBLIC_KEY]:-}" ] || [ -f "${value[QUORVANE_UPDATE_PUBLIC_KEY]}" ] ||
    die "no update public key ${value[QUORVANE_UPDATE_PUBLIC_KEY]}"

linux_library="${value[QUORVANE_LINUX_LIBRARY]:-}"
[ -z "$linux_library" ] || [ -f "$linux_library" ] || die "no Linux library $linux_library"
command -v dpkg-deb >/dev/null || die "the Debian package needs dpkg-deb (apt-get install dpkg-dev)"

cert="${value[SIGNING_CERT]:-}"
key="${value[SIGNING_KEY]:-}"
password_file="${value[SIGNING_KEY_PASSWORD_FILE]:-}"
timestamp_url="${value[TIMESTAMP_URL]:-}"
signing=false
if [ -n "$cert" ] || [ -n "$key" ]; then
    [ -n "$cert" ] && [ -n "$key" ] || die "signing needs both --cert PEM and --key PEM (SIGNING_CERT and SIGNING_KEY)"
    for file in "$cert" "$key" ${password_file:+"$password_file"}; do
        [ -r "$file" ] || die "cannot read $file"
    done
    command -v osslsigncode >/dev/null || die "signing needs osslsigncode (scripts/setup.sh installs it)"
    signing=true
elif [ -n "$timestamp_url" ] || [ -n "$password_file" ]; then
    die "a time-stamp server or key password without --cert and --key: nothing would be signed"
fi

version="$(head -n 1 "$root/resources/version.txt" | tr -d '\r')"
[[ "$version" =~ ^[A-Za-z0-9._-]+$ ]] || die "resources/version.txt: '$version' is no version for a file name"

# ---- The build environment: nothing of this machine or this moment ----------
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" ||
        die "not a git checkout: set SOURCE_DATE_EPOCH to the release's time (seconds since 1970)"
fi
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "release: warning: uncommitted changes; this release is not the commit's" >&2
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS
umask 022

cmake_args=()
for name in "${cmake_settings[@]}"; do
    [ -z "${value[$name]:-}" ] || cmake_args+=("-D$name=${value[$name]}")
done

# Both hosts from SOURCE into clean folders below OUT.
build_hosts() {
    local source="$1" out="$2" target
    mkdir -p "$out"
    for target in linux windows; do
        rm -rf "${out:?}/$target"
        echo "release: building the $target host in $out/$target"
        if ! (cd "$source" && cmake --preset "release-$target" -B "$out/$target" "${cmake_args[@]}" &&
              cmake --build "$out/$target" --target quorvane-host) >"$out/$target.log" 2>&1; then
            cat "$out/$target.log" >&2
            die "the $target build failed (above; log in $out/$target.log)"
        fi
    done
}

linux_package="quorvane-host-$version-linux-$(uname -m)"

# The Linux host of the build below OUT as a tar.gz at ARCHIVE, the same bytes
# for the same executable.
package_linux() {
    local out="$1" archive="$2" stage="$1/package"
    rm -rf "$stage"
    mkdir -p "$stage/$linux_package"
    install -m 0755 "$out/linux/quorvane-chrome-plugin.exe" "$stage/$linux_package/"
    install -m 0644 "$root/resources/linux-install.txt" "$stage/$linux_package/INSTALL.txt"
    tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
        -C "$stage" -cf - "$linux_package" | gzip -9n >"$archive"
}

deb_package="quorvane-host_${version}_amd64.deb"

# The Debian package of the Linux host of the build below OUT, at DEB.
package_deb() {
    local out="$1" deb="$2"
    "$root/scripts/package-deb.sh" --version "$version" --host "$out/linux/quorvane-chrome-plugin.exe" \
        --templates "$templates" \
        --maintainer "${value[QUORVANE_PUBLISHER]:-Quorvane} <${value[QUORVANE_SUPPORT_ADDRESS]}>" \
        ${linux_library:+--library "$linux_library"} --out "$deb" >/dev/null
}

# Whether two builds gave the same bytes for one artifact; says where not.
same_bytes() {
    local what="$1" first="$2" second="$3"
    if cmp -s "$first" "$second"; then
        echo "release: $what: the same bytes in both builds ($(sha256sum <"$first" | cut -c1-16)...)"
        return 0
    fi
    echo "release: $what differs between $first and $second" >&2
    echo "  sizes $(stat -c %s "$first") and $(stat -c %s "$second")," \
        "$(cmp -l "$first" "$second" 2>/dev/null | wc -l) bytes differ; the first (offset: bytes):" >&2
    cmp -l "$first" "$second" 2>/dev/null | head -n 8 | while read -r offset a b; do
        printf '  0x%06x: %02x %02x\n' $((offset - 1)) $((8#$a)) $((8#$b))
    done >&2
    return 1
}

# No artifact of an earlier release stays to be taken for this one's.
rm -f "$dist/quorvane-chrome-plugin.exe" "$dist"/quorvane-host-*-linux-*.tar.gz "$dist"/quorvane-host_*.deb \
    "$dist/SHA256SUMS"
mkdir -p "$build"
rm -rf "$build/linux" "$build/windows" "$build/package" "$build/verify"
build_hosts "$root" "$build"
package_linux "$build" "$build/$linux_package.tar.gz"
package_deb "$build" "$build/$deb_package"

if $verify; then
    # The second build starts from a copy of the sources as they are (what git
    # tracks, and new files it does not ignore) in other folders, so that no
    # folder name and no file time can hide in the output.
    command -v git >/dev/null && git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
        die "--verify-reproducible copies the sources with git: run it in a git checkout"
    mkdir -p "$build/verify/sources"
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        xargs -0 cp -P --parents -t "$build/verify/sources")
    build_hosts "$build/verify/sources" "$build/verify"
    package_linux "$build/verify" "$build/verify/$linux_package.tar.gz"
    package_deb "$build/verify" "$build/verify/$deb_package"
    same=true
    same_bytes "the Windows host" "$build/windows/quorvane-chrome-plugin.exe" \
        "$build/verify/windows/quorvane-chrome-plugin.exe" || same=false
    same_bytes "the Linux host" "$build/linux/quorvane-chrome-plugin.exe" \
        "$build/verify/linux/quorvane-chrome-plugin.exe" || same=false
    same_bytes "the Linux archive" "$build/$linux_package.tar.gz" \
        "$build/verify/$linux_package.tar.gz" || same=false
    same_bytes "the Debian package" "$build/$deb_package" "$build/verify/$deb_package" || same=false
    $same || die "not reproducible: two builds of the same sources differ (above); no artifact was written to $dist"
fi

# ---- The artifacts ------------------------------------------------------------
mkdir -p "$dist"
windows_host="$dist/quorvane-chrome-plugin.exe"
if $signing; then
    sign=(osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Quorvane Native Messaging API Host")
    [ -z "$password_file" ] || sign+=(-readpass "$password_file")
    [ -z "$timestamp_url" ] || sign+=(-ts "$timestamp_url")
    if ! "${sign[@]}" -in "$build/windows/quorvane-chrome-plugin.exe" -out "$windows_host" \
            >"$build/sign.log" 2>&1; then
        cat "$build/sign.log" >&2
        die "signing failed (above)"
    fi
    signed="signed by $(openssl x509 -in "$cert" -noout -subject 2>/dev/null | sed 's/^subject= *//')"
    [ -z "$timestamp_url" ] || signed+=", time-stamped by $timestamp_url"
else
    cp "$build/windows/quorvane-chrome-plugin.exe" "$windows_host"
    signed="NOT SIGNED: pass --cert and --key to sign it"
    echo "release: warning: the Windows host is not signed; pass --cert PEM and --key PEM" >&2
fi
cp "$build/$linux_package.tar.gz" "$build/$deb_package" "$dist/"
(cd "$dist" && sha256sum quorvane-chrome-plugin.exe "$linux_package.tar.gz" "$deb_package" >SHA256SUMS)

echo
echo "release: version $version, sources of $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')$($verify && echo ', reproducible')"
echo "  $windows_host   ($signed)"
echo "  $dist/$linux_package.tar.gz"
echo "  $dist/$deb_package$([ -n "$linux_library" ] || echo '   (without the library: pass --linux-library FILE)')"
echo "  $dist/SHA256SUMS"
sed 's/^/    /' "$dist/SHA256SUMS"
