#!/usr/bin/env bash
# Checks built hosts for the hardening the build gives them, and a Windows
# host's import table for modules the system always takes from its own
# folder (its known DLLs): a module of any other name is looked for beside the
# executable first, where a download folder may hold a planted one.
#
#   tests/release/hardening_check.sh linux [--unoptimised] EXECUTABLE...
#   tests/release/hardening_check.sh windows EXECUTABLE...
#
# --unoptimised: a build without optimisation, which has no _FORTIFY_SOURCE.
set -euo pipefail

system="${1:?linux or windows}"
shift
optimised=true
if [ "${1:-}" = "--unoptimised" ]; then
    optimised=false
    shift
fi
[ $# -gt 0 ] || { echo "hardening_check: no executable given" >&2; exit 2; }

# The modules Windows maps from its known-DLL list (the Session Manager's
# KnownDLLs key) and never looks for elsewhere, lower case.
known_dlls=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll
 gdiplus.dll imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll
 oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
 user32.dll wldap32.dll ws2_32.dll ntdll.dll kernelbase.dll "

source "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
# expect WHAT TEXT PATTERN: TEXT holds a line matching the extended PATTERN.
# (TEXT is taken whole: grep -q ending a pipe early would fail the pipe.)
expect() {
    if grep -qE -- "$3" <<<"$2"; then pass "$1"; else fail "$1 (no line matches '$3')"; fi
}

check_linux() {
    local exe="$1" segments dynamic symbols
    segments="$(readelf -lW "$exe")"
    dynamic="$(readelf -dW "$exe")"
    symbols="$(readelf --dyn-syms -W "$exe")"
    expect "$exe: relocations read-only after start (GNU_RELRO)" "$segments" '^ *GNU_RELRO '
    expect "$exe: every symbol bound at start (BIND_NOW)" "$dynamic" '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b'
    expect "$exe: a stack that is not executable" "$segments" '^ *GNU_STACK .* RW +0x'
    expect "$exe: the stack protector (__stack_chk_fail)" "$symbols" ' __stack_chk_fail(@|$)'
    if $optimised; then
        expect "$exe: fortified calls (__*_chk)" "$symbols" ' __[a-z_]+_chk(@|$)'
    fi
    # -fcf-protection: functions begin with an indirect-branch landing pad.
    # The property note that would switch the protection on cannot appear
    # while the C runtime's start files carry none, so it is not asked for.
    expect "$exe: control-flow protection (main begins with endbr64)" \
        "$(objdump -d --no-show-raw-insn --disassemble=main "$exe")" '\<endbr64\>'
}

check_windows() {
    local exe="$1" headers name unknown=""
    headers="$(i686-w64-mingw32-objdump -p "$exe")"
    for flag in DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE; do
        expect "$exe: $flag" "$headers" "^[[:space:]]+IMAGE_DLLCHARACTERISTICS_$flag\$|^[[:space:]]+$flag\$"
    done
    while read -r name; do
        [[ "$known_dlls" == *" ${name,,} "* ]] || unknown+=" $name"
    done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
    if [ -z "$unknown" ]; then
        pass "$exe: imports only known DLLs ($(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' '))"
    else
        fail "$exe: imports modules that are no known DLLs:$unknown"
    fi
    # The protector's runtime is inside the executable, not in libssp-0.dll.
    expect "$exe: the stack protector, linked in (__stack_chk_fail)" \
        "$(i686-w64-mingw32-objdump -t "$exe")" ' _*__stack_chk_fail$'
}

for exe in "$@"; do
    [ -f "$exe" ] || { fail "$exe: no such file"; continue; }
    "check_$system" "$exe"
done
if [ "$failures" -gt 0 ]; then
    echo "hardening check: $failures FAILED" >&2
    exit 1
fi
