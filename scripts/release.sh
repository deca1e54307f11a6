#!/usr/bin/env bash
# Builds a release: both hosts from clean build folders with the vendor's
# configuration, and in the dist folder
#   quorvane-chrome-plugin.exe                   the Windows host, Authenticode-signed
#                                                when a certificate and key are given
#   quorvane-host-VERSION-linux-ARCH.tar.gz      the Linux host and its install note
#   quorvane-host-VERSION-windows-x86.msi        the Windows host's per-machine package,
#                                                signed like the host
#   quorvane-host_VERSION_amd64.deb              the Linux host for every user of a machine
#                                                (scripts/package-deb.sh)
#   quorvane-host-client-VERSION.tgz             the extensions' JavaScript package (npm pack of sdk/)
#   SHA256SUMS                                   the sums of all of them
#   library-kit/                                 the kit for library makers (header, CMake
#                                                functions, example); also in the archive
#
#   scripts/release.sh [--config FILE] [OPTIONS]
#
# Each option has a line NAME=value in the config file (relative paths there
# are taken from the config file's folder); the command line wins.
#   --template-dir DIR         QUORVANE_TEMPLATE_DIR       required: chrome.json, firefox.json and
#                                                          opera.json allowing your extensions
#   --support-address TEXT     QUORVANE_SUPPORT_ADDRESS    required: ends the installation error dialogs
#   --publisher TEXT           QUORVANE_PUBLISHER
#   --update-public-key PEM    QUORVANE_UPDATE_PUBLIC_KEY  required, unless --unsigned-updates: the
#                                                          public key updates are checked with
#   --unsigned-updates         build hosts that install any update an extension sends
#   --cert PEM                 SIGNING_CERT                code-signing certificate (and its chain)
#   --key PEM                  SIGNING_KEY                 its private key
#   --key-password-file FILE   SIGNING_KEY_PASSWORD_FILE   the key's password, when it has one
#   --timestamp-url URL        TIMESTAMP_URL               RFC 3161 time-stamp server (none unless given)
#   --windows-library FILE     QUORVANE_WINDOWS_LIBRARY    your OLMEX.dll, installed by the Windows package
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
          SIGNING_CERT SIGNING_KEY SIGNING_KEY_PASSWORD_FILE TIMESTAMP_URL QUORVANE_WINDOWS_LIBRARY
          QUORVANE_LINUX_LIBRARY)
path_settings=" QUORVANE_TEMPLATE_DIR QUORVANE_UPDATE_PUBLIC_KEY SIGNING_CERT SIGNING_KEY SIGNING_KEY_PASSWORD_FILE QUORVANE_WINDOWS_LIBRARY QUORVANE_LINUX_LIBRARY "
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
unsigned_updates=false
while [ $# -gt 0 ]; do
    option="$1"
    case "$option" in
        --verify-reproducible) verify=true; shift; continue ;;
        --unsigned-updates) unsigned_updates=true; shift; continue ;;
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
        --windows-library) set_value QUORVANE_WINDOWS_LIBRARY "$2" "$PWD" yes ;;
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

# The update key. The keys of this repository's tests have their private
# halves published beside them: a host built with one installs what anyone signs.
# They are found by their content, whatever the file is called.
update_key="${value[QUORVANE_UPDATE_PUBLIC_KEY]:-}"
# The public key in FILE (a public or a private key) as hexadecimal DER, an
# elliptic curve's point uncompressed as the build stores it, so that one key
# has one form; nothing when FILE holds no key.
public_key_hex() {
    local file="$1" how der=""
    for how in "ec -pubin" "ec -passin pass:" "pkey -pubin" "pkey -passin pass:"; do
        # shellcheck disable=SC2086 # two words of openssl's
        der="$(openssl $how -in "$file" -pubout -outform DER \
            $([[ "$how" == ec* ]] && echo -conv_form uncompressed) 2>/dev/null | od -An -v -tx1 | tr -d ' \n')" || true
        [ -z "$der" ] || break
    done
    printf '%s' "$der"
}
if [ -n "$update_key" ]; then
    $unsigned_updates && die "--unsigned-updates and an update key ($update_key) together: give one of them"
    [ -f "$update_key" ] || die "no update public key $update_key"
    command -v openssl >/dev/null || die "checking the update key needs the openssl command (scripts/setup.sh installs it)"
    openssl pkey -pubin -in "$update_key" -noout 2>/dev/null ||
        die "$update_key is not a PEM public key (make a key pair with scripts/update-signing.sh new-key)"
    given="$(public_key_hex "$update_key")"
    while IFS= read -r -d '' test_key; do
        if [ "$(public_key_hex "$test_key")" = "$given" ]; then
            die "$update_key is the test key $test_key, whose private half is published:
  anyone could sign updates for this release. Pass your own public key
  (make a key pair with scripts/update-signing.sh new-key)."
        fi
    done < <(find "$root/tests/keys" -type f -print0 2>/dev/null)
elif ! $unsigned_updates; then
    die "no update public key: a host built without one installs any library or executable an extension sends.
  Pass --update-public-key PEM (or QUORVANE_UPDATE_PUBLIC_KEY=PEM in the --config file),
  made with scripts/update-signing.sh new-key; or --unsigned-updates to build such a host anyway."
else
    echo "release: warning: --unsigned-updates: the hosts install any update an extension sends" >&2
fi

windows_library="${value[QUORVANE_WINDOWS_LIBRARY]:-}"
[ -z "$windows_library" ] || [ -f "$windows_library" ] || die "no Windows library $windows_library"
for tool in wixl msibuild faketime; do
    command -v "$tool" >/dev/null || die "the Windows package needs $tool (scripts/setup.sh installs it)"
done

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

# The configuration checks the version too; checked here, a wrong one stops
# the release before anything is built.
if ! version_error="$(cmake -DQUORVANE_VERSION_FILE="$root/resources/version.txt" \
        -P "$root/cmake/check_version.cmake" 2>&1)"; then
    # CMake's message, its line wrapping undone.
    die "$(printf '%s\n' "$version_error" | awk '/^CMake Error/ {on = 1; next} /^Call Stack/ {on = 0}
        on && NF {sub(/^ +/, ""); printf "%s%s", sep, $0; sep = " "}')"
fi
version="$(head -n 1 "$root/resources/version.txt" | tr -d '\r')"
command -v npm >/dev/null || die "packing sdk/ needs npm (scripts/setup.sh installs it)"
node "$root/sdk/tools/version.mjs" --check >/dev/null || die "sdk/package.json is not in step with resources/version.txt (above)"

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

# The kit for library makers (docs/library-abi.md) in the folder KIT.
make_library_kit() {
    cmake -DSOURCE_DIR="$root" -DKIT_DIR="$1" -P "$root/cmake/library_kit.cmake" ||
        die "the library kit could not be put together"
}

# The Linux host of the build below OUT as a tar.gz at ARCHIVE, the same bytes
# for the same executable.
package_linux() {
    local out="$1" archive="$2" stage="$1/package"
    rm -rf "$stage"
    mkdir -p "$stage/$linux_package"
    install -m 0755 "$out/linux/quorvane-chrome-plugin.exe" "$stage/$linux_package/"
    install -m 0644 "$root/resources/linux-install.txt" "$stage/$linux_package/INSTALL.txt"
    make_library_kit "$stage/$linux_package/library-kit"
    tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
        -C "$stage" -cf - "$linux_package" | gzip -9n >"$archive"
}

windows_package="quorvane-host-$version-windows-x86.msi"

# The per-machine package of the Windows host HOST at PACKAGE, the same bytes
# for the same host.
package_windows() {
    local host="$1" package="$2"
    local arguments=(--host "$host" --out "$package" --version "$version"
        --templates "${value[QUORVANE_TEMPLATE_DIR]}" --support-address "${value[QUORVANE_SUPPORT_ADDRESS]}")
    [ -z "${value[QUORVANE_PUBLISHER]:-}" ] || arguments+=(--publisher "${value[QUORVANE_PUBLISHER]}")
    [ -z "$windows_library" ] || arguments+=(--library "$windows_library")
    if ! "$root/scripts/build-msi.sh" "${arguments[@]}" >"$package.log" 2>&1; then
        cat "$package.log" >&2
        die "the Windows package failed (above)"
    fi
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
rm -f "$dist/quorvane-chrome-plugin.exe" "$dist"/quorvane-host-*-linux-*.tar.gz "$dist"/quorvane-host-*-windows-*.msi \
    "$dist"/quorvane-host_*.deb "$dist"/quorvane-host-client-*.tgz \
    "$dist/SHA256SUMS"
rm -rf "$dist/library-kit"
mkdir -p "$build"
rm -rf "$build/linux" "$build/windows" "$build/package" "$build/verify" "$build"/*.msi "$build"/*.msi.log "$build"/*.files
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
    # The packages of both builds' unsigned hosts; the one released holds the
    # signed host.
    package_windows "$build/windows/quorvane-chrome-plugin.exe" "$build/unsigned-host.msi"
    package_windows "$build/verify/windows/quorvane-chrome-plugin.exe" "$build/verify/unsigned-host.msi"
    package_deb "$build/verify" "$build/verify/$deb_package"
    same=true
    same_bytes "the Windows host" "$build/windows/quorvane-chrome-plugin.exe" \
        "$build/verify/windows/quorvane-chrome-plugin.exe" || same=false
    same_bytes "the Linux host" "$build/linux/quorvane-chrome-plugin.exe" \
        "$build/verify/linux/quorvane-chrome-plugin.exe" || same=false
    same_bytes "the Linux archive" "$build/$linux_package.tar.gz" \
        "$build/verify/$linux_package.tar.gz" || same=false
    same_bytes "the Windows package" "$build/unsigned-host.msi" "$build/verify/unsigned-host.msi" || same=false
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
    package_windows "$windows_host" "$build/$windows_package"
    if ! "${sign[@]}" -in "$build/$windows_package" -out "$dist/$windows_package" >"$build/sign.log" 2>&1; then
        cat "$build/sign.log" >&2
        die "signing the Windows package failed (above)"
    fi
    signed="signed by $(openssl x509 -in "$cert" -noout -subject 2>/dev/null | sed 's/^subject= *//')"
    [ -z "$timestamp_url" ] || signed+=", time-stamped by $timestamp_url"
else
    cp "$build/windows/quorvane-chrome-plugin.exe" "$windows_host"
    package_windows "$windows_host" "$build/$windows_package"
    cp "$build/$windows_package" "$dist/$windows_package"
    signed="NOT SIGNED: pass --cert and --key to sign it"
    echo "release: warning: the Windows host is not signed; pass --cert PEM and --key PEM" >&2
fi
cp "$build/$linux_package.tar.gz" "$build/$deb_package" "$dist/"
# The extensions' package as npm packs it (fixed file times: the same bytes
# for the same files).
sdk_package="$(cd "$root/sdk" && npm pack --silent --pack-destination "$dist")" || die "npm pack of sdk/ failed"
(cd "$dist" && sha256sum quorvane-chrome-plugin.exe "$linux_package.tar.gz" "$windows_package" "$deb_package" \
    "$sdk_package" >SHA256SUMS)
make_library_kit "$dist/library-kit"

echo
echo "release: version $version, sources of $(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')$($verify && echo ', reproducible')"
echo "  $windows_host   ($signed)"
if $unsigned_updates; then
    echo "  updates: NOT SIGNED: both hosts install any library or executable an extension sends;"
    echo "           pass --update-public-key PEM to check them"
else
    echo "  updates: checked with the key in $update_key"
fi
echo "  $dist/$linux_package.tar.gz"
echo "  $dist/$windows_package   ($signed${windows_library:+, with $(basename "$windows_library") as OLMEX.dll})"
echo "  $dist/$deb_package$([ -n "$linux_library" ] || echo '   (without the library: pass --linux-library FILE)')"
echo "  $dist/$sdk_package"
echo "  $dist/SHA256SUMS"
echo "  $dist/library-kit/"
sed 's/^/    /' "$dist/SHA256SUMS"
