#!/usr/bin/env bash
# The main job, end to end: builds the Linux host and the sample library,
# installs the host for Chromium with its own installation, and plays a whole
# session the way a browser would, through the nm-client tool:
#   the handshake, ping, setAddonVersion, a round trip through the library, a
#   message that arrives in several envelopes, a frame read through the
#   library's pump, and an "updateDLL" that swaps the library.
# Then signed updates: a host built with a throwaway key installs over it,
# accepts a library update signed with that key, refuses a tampered one
# (status 1, the run ends), and its next start talks to the accepted library.
# It shows the manifest and the registration the installation wrote and what
# --check says of them, and ends with an update of the host itself: the
# build's next version, signed with the throwaway key, sent with
# "updateNative"; the browser's next start installs it, and the start after
# that reports the new version.
#
#   scripts/demo.sh              into a throwaway HOME (removed at the end)
#   scripts/demo.sh --keep       the same, but the throwaway HOME is kept
#   scripts/demo.sh --real-home  into your real HOME: ~/.local/share/Quorvane,
#                                registered for Chrome and Chromium (remove it
#                                with ~/.local/share/Quorvane/quorvane-chrome-plugin.exe --uninstall)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

mode=throwaway
case "${1:-}" in
    "") ;;
    --keep) mode=keep ;;
    --real-home) mode=real ;;
    *) echo "usage: scripts/demo.sh [--keep | --real-home]" >&2; exit 2 ;;
esac

section() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

section "Building the Linux host, the sample library and the client"
scripts/setup.sh linux
cmake --preset linux >/dev/null
cmake --build build/linux --target quorvane-host quorvane-host-next nm-client sample_library_main \
    sample_library_no_release | tail -n 1
client="$root/build/linux/nm-client"

if [ "$mode" = real ]; then
    home="$HOME"
else
    home="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-demo-XXXXXX")"
    [ "$mode" = keep ] || trap 'rm -rf "$home"' EXIT
fi
export HOME="$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME CHROME_CONFIG_HOME
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvane-demo-frames-XXXXXX")"
trap 'rm -rf "$work"; [ "$mode" = throwaway ] && rm -rf "$home"' EXIT

section "Installing: the downloaded executable started without arguments (HOME=$home)"
mkdir -p "$home/Downloads"
cp build/linux/quorvane-chrome-plugin.exe "$home/Downloads/"
(cd "$home/Downloads" && ./quorvane-chrome-plugin.exe)
sed 's/^/   log: /' "$home/Downloads/native-quorvane.log" | tail -n 10

folder="$home/.local/share/Quorvane"
manifest="$folder/quorvane-native-manifest.json"
origin="chrome-extension://$(grep -o 'chrome-extension://[a-p]*' "$manifest" | head -n 1 | cut -d/ -f3)/"
# What a browser does: start the executable the registered manifest names.
registered() { sed -n 's/.*"path": "\(.*\)",.*/\1/p' "$home/.config/chromium/NativeMessagingHosts/com.quorvanehq.api.json"; }

# A frame carrying a file, as the extension sends one.
file_frame() { printf '{"JSONCommand":"%s","data":"%s"}' "$1" "$(base64 -w0 "$2")" > "$3"; }
file_frame updateDLL build/linux/samples/library/OLMEX.dll "$work/library.json"
file_frame updateDLL build/linux/samples/library/no_release/OLMEX.dll "$work/other-library.json"

section "A browser starts the host: $(registered) $origin"
"$client" --expect 2 \
    --send '{"JSONCommand":"ping"}' --expect 1 \
    --send-file "$work/library.json" --expect 1 \
    --send '{"JSONCommand":"setAddonVersion","version":"3.2.1","browser":"Chrome"}' \
    --send '{"sample":"echo","text":"héllo \"world\" \\ from the extension"}' --expect 1 \
    --send '{"sample":"fill","pattern":"mixed","units":1400000}' --expect 1 \
    --send '{"sample":"pump","until":"nested"}' --send '{"sample":"echo","text":"read through the pump"}' \
    --expect 2 \
    --send-file "$work/other-library.json" --expect 1 \
    --send '{"sample":"report"}' --expect 5 \
    -- "$(registered)" "$origin"

section "Signed updates: a host built with a throwaway key"
keys="$work/keys"
scripts/update-signing.sh new-key "$keys" | sed 's/^/   /'
cmake -S . -B build/demo-signed -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_TESTS=OFF \
    -DQUORVANE_UPDATE_PUBLIC_KEY="$keys/update-key.pub.pem" >/dev/null
cmake --build build/demo-signed --target quorvane-host | tail -n 1
cp build/demo-signed/quorvane-chrome-plugin.exe "$home/Downloads/"
(cd "$home/Downloads" && ./quorvane-chrome-plugin.exe)
echo "   installed over the previous host; the installation removed the library"

library=build/linux/samples/library/OLMEX.dll
signature="$(scripts/update-signing.sh sign "$keys/update-key.pem" updateDLL "$library")"
echo "   the vendor signs the library: \"signature\":\"$signature\""
signed_frame() { printf '{"JSONCommand":"updateDLL","signature":"%s","data":"%s"}' "$signature" "$(base64 -w0 "$1")" > "$2"; }
signed_frame "$library" "$work/signed-library.json"
# The same library with one byte changed on its way, and the same signature.
cp "$library" "$work/tampered.dll"
printf 'X' | dd of="$work/tampered.dll" bs=1 seek=4096 conv=notrunc status=none
signed_frame "$work/tampered.dll" "$work/tampered-library.json"

section "A browser starts the signed host: the signed library is accepted, the tampered one refused"
"$client" --expect 2 \
    --send-file "$work/signed-library.json" --expect 1 \
    --send '{"sample":"echo","text":"from the signed library"}' --expect 1 \
    --send-file "$work/tampered-library.json" --expect 1 \
    --send '{"JSONCommand":"ping"}' \
    -- "$(registered)" "$origin"
echo "   (no answer to the ping: a refused update ends the run)"
grep -aE 'Update refused|Closing' "$folder/native-quorvane.log" | tail -n 2 | sed 's/^/   log: /'
cmp -s "$library" "$folder/OLMEX.dll" && echo "   $folder/OLMEX.dll is the signed library, byte for byte"

section "The next start still talks to the accepted library"
"$client" --expect 2 --send '{"sample":"echo","text":"still the signed library"}' --expect 1 \
    -- "$(registered)" "$origin"

section "What the installation wrote, and what --check says of it"
echo "   $manifest:"
sed 's/^/      /' "$manifest"
echo
echo "   registered (the browsers read these user manifest folders):"
for link in "$home"/.config/*/NativeMessagingHosts/*.json; do
    echo "      $link -> $(readlink "$link")"
done
echo
"$folder/quorvane-chrome-plugin.exe" --check | sed 's/^/   /' || true

# The host built beside the first one with the next version; the vendor
# signs it with the throwaway key, which the installed host checks.
next=build/linux/next/quorvane-chrome-plugin.exe
next_signature="$(scripts/update-signing.sh sign "$keys/update-key.pem" updateNative "$next")"
printf '{"JSONCommand":"updateNative","signature":"%s","data":"%s"}' "$next_signature" "$(base64 -w0 "$next")" \
    > "$work/new-host.json"

section "An update of the host itself: version $("$next" --version), signed, sent with updateNative"
"$client" --expect 2 --send-file "$work/new-host.json" --send '{"JSONCommand":"ping"}' \
    -- "$(registered)" "$origin"
echo "   (no answer to updateNative, none to the ping after it: the run has ended)"
echo "   staged: $(ls "$folder" | grep -- -update.exe); the manifest names it"

section "The browser's next start runs what the manifest now names: $(basename "$(registered)")"
"$client" -- "$(registered)" "$origin"
echo "   (it installs itself and ends without a message; the extension sees the port close)"
grep -E 'update mode|Copying|Deleting|Exit' "$folder/native-quorvane.log" | tail -n 4 | sed 's/^/   log: /'

section "The start after that: the new host reports its version, and asks for the library the update removed"
"$client" -- "$(registered)" "$origin"
[ "$mode" = keep ] && echo && echo "   kept: $home"
echo
