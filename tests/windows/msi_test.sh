#!/usr/bin/env bash
# The per-machine package installed for real under Wine, in a prefix of its
# own that is deleted afterwards: a silent install registers each browser's
# manifest under HKEY_LOCAL_MACHINE, the installed host answers a browser's
# start, a package of a newer version replaces it in place and an older one is
# refused, and the removal leaves the prefix's files and registry as they were.
#
#   tests/windows/msi_test.sh BUILD_DIR TEMPLATE_DIR
# BUILD_DIR is build/windows (the host, build/windows/upgrade's newer host, the
# sample library and nm-client.exe); TEMPLATE_DIR the templates it was built with.
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath "$1")"
templates="$(realpath "$2")"
work="$build/msi-test"

source "$root/tests/support/checks.sh"

rm -rf "$work"
mkdir -p "$work"
export QUORVANE_WINEPREFIX="$work/prefix"
# shellcheck source=../../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"
trap 'wine_stop; rm -rf "$work/prefix"' EXIT
wine_start

# A Windows program's output, without its CRs.
win() { wine "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# ---- Two packages: the build's version and a newer one ------------------------
version_of() { win "$1" --version | head -n 1; }
old_version="$(version_of "$build/quorvane-chrome-plugin.exe")"
new_version="$(version_of "$build/upgrade/quorvane-chrome-plugin.exe")"
three_fields() { echo "$1" | cut -d. -f1-3; }
# A publisher with the characters XML escapes.
publisher='Vendor & Sons "Example" <Ltd>'
for package in old new; do
    if [ "$package" = old ]; then host="$build/quorvane-chrome-plugin.exe"; else
        host="$build/upgrade/quorvane-chrome-plugin.exe"; fi
    version_var="${package}_version"
    "$root/scripts/build-msi.sh" --host "$host" --templates "$templates" --version "${!version_var}" \
        --library "$build/samples/library/OLMEX.dll" --publisher "$publisher" \
        --out "$work/$package.msi" >"$work/build-$package.log" 2>&1 ||
        { cat "$work/build-$package.log" >&2; exit 1; }
done
old_msi="$(winepath -w "$work/old.msi")"
new_msi="$(winepath -w "$work/new.msi")"

# ---- What the prefix holds before ---------------------------------------------
# The registry as text, one file per root; the files outside Windows' own
# folder, and the installer's cache of packages.
snapshot() {
    local name="$1" hive
    for hive in HKLM HKCU; do
        wine reg export "$hive\\Software" "$(winepath -w "$work/$name.$hive.reg")" /y </dev/null >/dev/null 2>&1
        iconv -f UTF-16 -t UTF-8 "$work/$name.$hive.reg" | tr -d '\r' >"$work/$name.$hive.txt"
    done
    (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -print | sort
     find windows/Installer -type f 2>/dev/null | sort || true) >"$work/$name.files.txt"
}
snapshot before

program_files="$(win cmd.exe /c echo %ProgramFiles%)"
folder="$program_files\\Quorvane"
installed_host="$folder\\quorvane-chrome-plugin.exe"

# ---- Installation ---------------------------------------------------------------
check "msiexec /i /qn installs the package (exit 0)" wine msiexec /i "$old_msi" /qn

# flavour | host name | key under HKLM\Software | how the browser starts the host
flavours=(
    "Chrome|com.quorvanehq.api|Google\\Chrome\\NativeMessagingHosts|chrome"
    "Firefox|com.quorvanehq.api.firefox|Mozilla\\NativeMessagingHosts|firefox"
)
# registered_manifest KEY: the manifest path a browser reads from KEY's default value.
registered_manifest() {
    win reg query "HKLM\\Software\\$1" /ve | sed -n 's/^ *(Default) *REG_SZ *//p'
}
# The manifest's "path" as a browser resolves it: relative to the manifest's folder.
manifest_host() {
    local manifest="$1" path
    path="$(tr -d '\r' <"$(winepath -u "$manifest")" | sed -n 's/^ *"path": *"\(.*\)",\{0,1\}$/\1/p' |
        sed 's/\\\\/\\/g')"
    case "$path" in
        [A-Za-z]:\\* | \\\\*) echo "$path" ;;
        *) echo "${manifest%\\*}\\$path" ;;
    esac
}
# start_as_browser HOW MANIFEST EXPECT-COUNT FRAME...: starts the host that
# MANIFEST names with the command line and folder its browser gives it, sends
# the frames and prints the messages.
start_as_browser() {
    local how="$1" manifest="$2" count="$3" host args=() sends=()
    shift 3
    host="$(manifest_host "$manifest")"
    local text
    text="$(cat "$(winepath -u "$manifest")")"
    if [ "$how" = chrome ]; then
        args=("$(grep -o 'chrome-extension://[a-p]\{32\}/' <<<"$text" | head -n 1)" --parent-window=0)
    else
        args=("$manifest" "$(grep -o '"[^"]*@[^"]*"' <<<"$text" | head -n 1 | tr -d '"')")
    fi
    local frame
    for frame in "$@"; do sends+=(--send "$frame"); done
    win "$build/nm-client.exe" --cwd "${host%\\*}" ${sends[@]+"${sends[@]}"} --expect "$count" -- "$host" "${args[@]}"
}

ping='{"JSONCommand":"ping"}'
pong='<- {"topic":"pong"}'
# answers_ping HOW MANIFEST VERSION
answers_ping() {
    local session
    session="$(start_as_browser "$1" "$2" 3 "$ping")"
    echo "$session"
    grep -qxF "<- {\"topic\":\"hostVersion\", \"data\":\"$3\"}" <<<"$session" && grep -qxF "$pong" <<<"$session"
}

for entry in "${flavours[@]}"; do
    IFS='|' read -r browser name key how <<<"$entry"
    manifest="$(registered_manifest "$key\\$name")"
    check "$browser: HKLM\\Software\\$key\\$name names a manifest in $folder" \
        test "${manifest%\\*}" = "$folder"
    check "$browser: its manifest's \"path\" is the installed host" \
        test "$(manifest_host "$manifest")" = "$installed_host"
    check "$browser: the host started as $browser starts it answers a ping with version $old_version" \
        answers_ping "$how" "$manifest" "$old_version"
done
# The package's host is managed: updates from an extension are refused, and
# nothing beside it changes (a host that took them would answer status 0 to
# this well-formed payload).
chrome_manifest="$(registered_manifest 'Google\Chrome\NativeMessagingHosts\com.quorvanehq.api')"
# refuses_update FRAME STATUS-TEXT
refuses_update() {
    local session
    session="$(start_as_browser chrome "$chrome_manifest" 3 "$1")"
    echo "$session"
    grep -qxF "<- {\"topic\":\"status\", \"code\":\"1\", \"data\":\"$2\"}" <<<"$session" &&
        cmp "$(winepath -u "$folder")/OLMEX.dll" "$build/samples/library/OLMEX.dll" &&
        ! ls "$(winepath -u "$folder")" | grep -q -- '-update\.exe$'
}
check "the installed host refuses updateDLL as managed, its library unchanged" \
    refuses_update '{"JSONCommand":"updateDLL","data":"QUJDREVGR0g="}' "Error updating OLMEX.dll"
check "the installed host refuses updateNative as managed, nothing staged" \
    refuses_update '{"JSONCommand":"updateNative","data":"QUJDREVGR0g="}' "Error writing staged update file"
check "the folder holds the host, the library, the managed marker and one manifest per browser" \
    test "$(ls "$(winepath -u "$folder")" | grep -v '^native-quorvane.log$' | tr '\n' ' ')" = \
    "OLMEX.dll com.quorvanehq.api.firefox.json com.quorvanehq.api.json quorvane-chrome-plugin.exe quorvane-managed "

# ---- Upgrade, and no downgrade ----------------------------------------------------
# Every "Apps & features" entry of the package, as "name version publisher".
entries() {
    win reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
        awk '/^HKEY_/ { name = ""; version = ""; publisher = "" }
             /^ *DisplayName / { sub(/^ *DisplayName +REG_SZ +/, ""); name = $0 }
             /^ *DisplayVersion / { sub(/^ *DisplayVersion +REG_SZ +/, ""); version = $0 }
             /^ *Publisher / { sub(/^ *Publisher +REG_SZ +/, ""); publisher = $0 }
             /^$/ && name ~ /^Quorvane/ { print name " " version " " publisher; name = "" }'
}
check "msiexec /i /qn of version $new_version upgrades in place (exit 0)" wine msiexec /i "$new_msi" /qn
check "one \"Apps & features\" entry, of version $(three_fields "$new_version") and the publisher" \
    test "$(entries)" = "Quorvane Native Messaging API Host (all users) $(three_fields "$new_version") $publisher"
chrome_manifest="$(registered_manifest 'Google\Chrome\NativeMessagingHosts\com.quorvanehq.api')"
check "the upgraded host answers a ping with version $new_version" \
    answers_ping chrome "$chrome_manifest" "$new_version"
older_refused() {
    if wine msiexec /i "$old_msi" /qn </dev/null; then return 1; fi
    test "$(win "$(winepath -u "$installed_host")" --version)" = "$new_version"
}
check "an older package is refused, and the newer one stays" older_refused

# ---- Removal ----------------------------------------------------------------------
check "msiexec /x /qn removes the package (exit 0)" wine msiexec /x "$new_msi" /qn
snapshot after
# The managed host logs into the user's own local application data, which is
# the user's, not the package's: removing a package for every user leaves
# each user's data alone, as Windows Installer packages do.
user_log_folder="$(cd "$WINEPREFIX/drive_c" && find ./users -maxdepth 4 -path '*/AppData/Local/Quorvane' | head -n 1)"
check "the managed host logged into the user's local application data, not beside itself" \
    test -n "$user_log_folder" -a -f "$WINEPREFIX/drive_c/$user_log_folder/native-quorvane.log"
check "no file is left, and the installer's cache holds no package" \
    diff "$work/before.files.txt" <(grep -v "^${user_log_folder:-/nothing}" "$work/after.files.txt")
# registry_unchanged HIVE: nothing added or removed but the empty keys that
# Windows Installer keeps for its own bookkeeping.
registry_unchanged() {
    local own='^> \[HKEY_LOCAL_MACHINE\\Software\\(Classes\\Installer|Microsoft\\Windows\\CurrentVersion\\Installer)[]\\]'
    local changes
    changes="$(diff "$work/before.$1.txt" "$work/after.$1.txt" | grep '^[<>]' | grep -vE '^> ?$' |
        grep -vE "$own" || true)"
    [ -z "$changes" ] || { echo "$changes"; return 1; }
}
for hive in HKLM HKCU; do
    check "no registry key or value is left under $hive\\Software" registry_unchanged "$hive"
done
check "no \"Apps & features\" entry is left" test -z "$(entries)"

if [ "$failures" -gt 0 ]; then
    echo "msi test: $failures checks FAILED" >&2
    exit 1
fi
echo "msi test: all checks passed"
