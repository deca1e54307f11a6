#!/usr/bin/env bash
# The vendor's side of signed updates, done with the openssl command-line tool.
#
#   scripts/update-signing.sh new-key DIR
#       Makes an ECDSA P-256 key pair in DIR: update-key.pem, the private key
#       (keep it off the build machine), and update-key.pub.pem, the public
#       key a release is built with (-DQUORVANE_UPDATE_PUBLIC_KEY=...).
#   scripts/update-signing.sh sign KEY updateDLL|updateNative FILE
#       Signs FILE, sent with that command, with the private key KEY, and
#       prints the value of the frame's "signature" member: base64 of the
#       64-byte r||s form. The extension sends it before "data":
#       {"JSONCommand":"updateDLL","signature":"<printed>","data":"<base64 of FILE>"}
#
# What is signed: SHA-256 over "quorvane-update-signature-v1:", the command
# name as written above, one NUL byte, and the file's bytes.
set -euo pipefail

usage() {
    sed -n '3,12s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

new_key() {
    local dir="$1"
    mkdir -p "$dir"
    if [ -e "$dir/update-key.pem" ] || [ -e "$dir/update-key.pub.pem" ]; then
        echo "update-signing: $dir already holds a key; not overwritten" >&2
        exit 1
    fi
    (umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$dir/update-key.pem")
    openssl ec -in "$dir/update-key.pem" -pubout -out "$dir/update-key.pub.pem" 2>/dev/null
    echo "private key: $dir/update-key.pem (sign releases with it; keep it off the build machine)"
    echo "public key:  $dir/update-key.pub.pem (build with -DQUORVANE_UPDATE_PUBLIC_KEY=<this file>)"
}

# The 32-byte big-endian form of an INTEGER's hexadecimal digits.
fixed_width() {
    local hex="$1"
    hex="$(printf '%064s' "$hex" | tr ' ' 0)"
    printf '%s' "${hex: -64}"
}

sign() {
    local key="$1" command="$2" file="$3"
    case "$command" in
        updateDLL | updateNative) ;;
        *) echo "update-signing: the command is updateDLL or updateNative, not '$command'" >&2; exit 2 ;;
    esac
    [ -f "$file" ] || { echo "update-signing: no file $file" >&2; exit 1; }
    # openssl signs the SHA-256 digest of what it reads, in DER form; the
    # host takes the two numbers of that form side by side.
    local integers
    integers="$({ printf 'quorvane-update-signature-v1:%s\0' "$command"; cat "$file"; } |
        openssl dgst -sha256 -sign "$key" -binary | openssl asn1parse -inform DER |
        sed -n 's/.*INTEGER *:\([0-9A-Fa-f]*\)$/\1/p')"
    local r s
    r="$(sed -n 1p <<<"$integers")"
    s="$(sed -n 2p <<<"$integers")"
    [ -n "$r" ] && [ -n "$s" ] || { echo "update-signing: openssl gave no signature" >&2; exit 1; }
    printf '%s%s' "$(fixed_width "$r")" "$(fixed_width "$s")" | tr a-f A-F | basenc --base16 -d | base64 -w0
    echo
}

case "${1:-}" in
    new-key) [ $# -eq 2 ] || usage; new_key "$2" ;;
    sign) [ $# -eq 4 ] || usage; sign "$2" "$3" "$4" ;;
    *) usage ;;
esac
