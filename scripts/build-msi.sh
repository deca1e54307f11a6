#!/usr/bin/env bash
# Builds the per-machine Windows Installer package of the 32-bit host: the
# host, one manifest per browser beside it and, when given, the vendor's
# native library, installed into Program Files (x86)\Quorvane (Program Files
# on 32-bit Windows), with each manifest registered under HKEY_LOCAL_MACHINE.
#
#   scripts/build-msi.sh --host EXE --templates DIR --out FILE.msi [OPTIONS]
#
#   --host EXE              the 32-bit Windows host, installed as quorvane-chrome-plugin.exe
#   --templates DIR         chrome.json, firefox.json (and opera.json): the manifest templates
#                           the host was built with
#   --out FILE              the package to write
#   --version TEXT          the release's version (default: resources/version.txt); the
#                           package's ProductVersion is its first three fields
#   --publisher TEXT        the Manufacturer, shown in "Apps & features" (default Quorvane)
#   --support-address TEXT  the contact shown in "Apps & features"
#   --library FILE          the vendor's native library, installed beside the host as OLMEX.dll
#   --work DIR              where the package's sources are assembled (default: beside --out)
#
# The same inputs give the same bytes: the package code is derived from the
# version and the content, the product code from the version, and the times
# inside the package are SOURCE_DATE_EPOCH (default: the commit's time).
# Needs wixl, msibuild (msitools) and faketime; scripts/setup.sh installs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

die() {
    echo "build-msi: $*" >&2
    exit 1
}
usage() {
    sed -n '/^#   scripts/,/^# The same/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

# The one upgrade code of the package, for every version ever: Windows
# Installer finds the installed release it replaces by it. Never change it.
readonly upgrade_code="6C0D52E1-8F3A-4B7E-9A41-2D5E3F7B9C08"

# The browsers registered per machine: flavour, host name, the key under
# HKEY_LOCAL_MACHINE that the browser reads, template. Opera is not among
# them: it is not known to read a per-machine key.
readonly flavours=(
    "chrome|com.quorvanehq.api|Software\\Google\\Chrome\\NativeMessagingHosts|chrome.json"
    "firefox|com.quorvanehq.api.firefox|Software\\Mozilla\\NativeMessagingHosts|firefox.json"
)
readonly host_name="quorvane-chrome-plugin.exe"
# The file beside the host by which it knows that a package owns it, and so
# never updates itself; only an administrator can add or remove it there.
readonly managed_marker="quorvane-managed"

host="" templates="" out="" version="" publisher="Quorvane" support="" library="" work=""
while [ $# -gt 0 ]; do
    [ "$1" != "-h" ] && [ "$1" != "--help" ] || usage
    [ $# -ge 2 ] || usage
    case "$1" in
        --host) host="$2" ;;
        --templates) templates="$2" ;;
        --out) out="$2" ;;
        --version) version="$2" ;;
        --publisher) publisher="$2" ;;
        --support-address) support="$2" ;;
        --library) library="$2" ;;
        --work) work="$2" ;;
        *) usage ;;
    esac
    shift 2
done
[ -n "$host" ] && [ -n "$templates" ] && [ -n "$out" ] || usage
for tool in wixl msibuild faketime; do
    command -v "$tool" >/dev/null || die "needs $tool (scripts/setup.sh installs msitools, wixl and faketime)"
done
[ -f "$host" ] || die "no host $host"
[ -z "$library" ] || [ -f "$library" ] || die "no library $library"

[ -n "$version" ] || version="$(head -n 1 "$root/resources/version.txt" | tr -d '\r')"
# Windows Installer compares the first three fields only (at most 255.255.65535).
[[ "$version" =~ ^([0-9]+)(\.([0-9]+))?(\.([0-9]+))?(\.[0-9]+)?$ ]] ||
    die "'$version' is no version of up to four numbers"
major=$((10#${BASH_REMATCH[1]})) minor=$((10#${BASH_REMATCH[3]:-0})) build=$((10#${BASH_REMATCH[5]:-0}))
[ "$major" -le 255 ] && [ "$minor" -le 255 ] && [ "$build" -le 65535 ] ||
    die "'$version': Windows Installer takes at most 255.255.65535 in the first three fields"
product_version="$major.$minor.$build"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" ||
        die "not a git checkout: set SOURCE_DATE_EPOCH (seconds since 1970)"
fi

# A name-based GUID (the layout of RFC 4122's version 5, with SHA-256): the
# same text gives the same GUID on every machine.
guid_of() {
    local hex
    hex="$(printf '%s' "$1" | sha256sum | cut -c1-32)"
    local variant=$(((16#${hex:16:1} & 3) | 8))
    hex="${hex:0:12}5${hex:13:3}$(printf '%x' "$variant")${hex:17:15}"
    hex="${hex^^}"
    echo "${hex:0:8}-${hex:8:4}-${hex:12:4}-${hex:16:4}-${hex:20:12}"
}

# Text for an XML attribute. (A "&" in a replacement stands for the match
# where bash has patsub_replacement: off.)
shopt -u patsub_replacement 2>/dev/null || true
xml() {
    local text="$1"
    text="${text//&/&amp;}"
    text="${text//</&lt;}"
    text="${text//>/&gt;}"
    text="${text//\"/&quot;}"
    printf '%s' "$text"
}

out="$(realpath -m -- "$out")"
[ -n "$work" ] || work="${out%.msi}.files"
rm -rf "$work"
mkdir -p "$work/files" "$(dirname "$out")"

# ---- The files, with the commit's time (the cabinet carries each file's time)
install -m 0644 "$host" "$work/files/$host_name"
printf 'This host was installed by a Windows Installer package, which alone updates and removes it.\r\n' \
    >"$work/files/$managed_marker"
components=("Host" "ManagedMarker")
file_xml="          <Component Id=\"Host\" Guid=\"$(guid_of "quorvane msi component Host")\">
            <File Id=\"Host\" Name=\"$host_name\" Source=\"files/$host_name\" KeyPath=\"yes\"/>
          </Component>
          <Component Id=\"ManagedMarker\" Guid=\"$(guid_of "quorvane msi component ManagedMarker")\">
            <File Id=\"ManagedMarker\" Name=\"$managed_marker\" Source=\"files/$managed_marker\" KeyPath=\"yes\"/>
          </Component>"

for entry in "${flavours[@]}"; do
    IFS='|' read -r flavour name key template <<<"$entry"
    [ -f "$templates/$template" ] || die "no template $templates/$template"
    manifest="$name.json"
    # The manifest names the host by its bare name: on Windows the browsers
    # take "path" relative to the manifest's folder.
    sed "s/EXE_PATH/$host_name/" "$templates/$template" >"$work/files/$manifest"
    grep -q "\"$host_name\"" "$work/files/$manifest" || die "$templates/$template has no EXE_PATH"
    id="Manifest_$flavour"
    components+=("$id")
    file_xml+="
          <Component Id=\"$id\" Guid=\"$(guid_of "quorvane msi component $id")\">
            <File Id=\"$id\" Name=\"$manifest\" Source=\"files/$manifest\" KeyPath=\"yes\"/>
            <RegistryValue Root=\"HKLM\" Key=\"$(xml "$key\\$name")\" Type=\"string\" Value=\"[#$id]\"/>
          </Component>"
done

if [ -n "$library" ]; then
    install -m 0644 "$library" "$work/files/OLMEX.dll"
    components+=("Library")
    file_xml+="
          <Component Id=\"Library\" Guid=\"$(guid_of "quorvane msi component Library")\">
            <File Id=\"Library\" Name=\"OLMEX.dll\" Source=\"files/OLMEX.dll\" KeyPath=\"yes\"/>
          </Component>"
fi
find "$work/files" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

component_refs=""
for component in "${components[@]}"; do
    component_refs+="
      <ComponentRef Id=\"$component\"/>"
done
support_xml=""
[ -z "$support" ] || support_xml="
    <Property Id=\"ARPCONTACT\" Value=\"$(xml "$support")\"/>"

# ---- The package's source ------------------------------------------------------
product_name="Quorvane Native Messaging API Host (all users)"
# One product code per ProductVersion: a package that differs from the
# installed one only in the version's fourth field has the same product code,
# and Windows Installer refuses it as already installed rather than installing
# a second copy beside the first.
product_code="$(guid_of "quorvane msi product $upgrade_code $product_version")"
cat >"$work/quorvane.wxs" <<EOF
<?xml version="1.0" encoding="utf-8"?>
<!-- Made by scripts/build-msi.sh for version $(xml "$version"). -->
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$product_code" UpgradeCode="$upgrade_code" Version="$product_version" Language="1033"
           Name="$(xml "$product_name")" Manufacturer="$(xml "$publisher")">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"
             Description="$(xml "$product_name")" Manufacturer="$(xml "$publisher")"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of the Quorvane host is already installed."/>
    <Media Id="1" Cabinet="quorvane.cab" EmbedCab="yes"/>
    <Property Id="ARPNOMODIFY" Value="1"/>$support_xml
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="Quorvane">
$file_xml
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Host" Level="1">$component_refs
    </Feature>
  </Product>
</Wix>
EOF

# ---- The package ---------------------------------------------------------------
# The package code changes whenever the package's source or a file does.
package_code="$(guid_of "quorvane msi package $( (cat "$work/quorvane.wxs"
    cd "$work/files" && find . -type f | LC_ALL=C sort | xargs -d '\n' sha256sum) | sha256sum | cut -c1-64)")"
# wixl stamps its summary times from the clock: freeze the clock at the
# commit's time. It also ignores Package/@Id, so the package code is set after.
stamp="$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')"
rm -f "$out"
(cd "$work" && TZ=UTC faketime -f "$stamp" wixl -a x86 -o "$out" quorvane.wxs) ||
    die "wixl failed on $work/quorvane.wxs"
# What the host itself writes beside its executable goes on removal too, and
# then the folder (wixl knows no RemoveFile element): its log, a staged update
# and the files it renamed aside; without a library in the package, the one an
# extension sent. Mode 2: on removal only.
remove_rows=(
    "Log|NATIVE~1.LOG|native-quorvane.log"
    "StagedUpdate|UPDATE~1.EXE|*-update.exe"
    "ReplacedFiles|qv*.tmp|qv*.tmp"
)
[ -n "$library" ] || remove_rows+=("SentLibrary|OLMEX.dll|OLMEX.dll")
queries=()
for row in "${remove_rows[@]}"; do
    IFS='|' read -r key short long <<<"$row"
    queries+=(-q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('$key', 'Host', '$short|$long', 'INSTALLDIR', 2)")
done
queries+=(-q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`DirProperty\`, \`InstallMode\`) VALUES ('InstallFolder', 'Host', 'INSTALLDIR', 2)")
msibuild "$out" "${queries[@]}" -s "$product_name" "$publisher" "Intel;1033" "{$package_code}" ||
    die "msibuild could not complete the package"
echo "build-msi: $out: $product_name $product_version (version $version), product {$product_code}, package {$package_code}"
