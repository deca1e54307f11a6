# Sourced by the scripts that run Windows programs under Wine: a private
# 32-bit prefix for this checkout, no debug output, no Mono/Gecko prompts or
# crash dialogs, no display (a message box returns at once), and a persistent
# wineserver detached from every pipe, so that no test waits on it.
: "${QUORVANE_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEPREFIX="${QUORVANE_WINEPREFIX:-$QUORVANE_ROOT/build/wineprefix}"
export QUORVANE_WINEPREFIX="$WINEPREFIX"
export WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

wine_start() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w || true
    fi
    # Fails harmlessly when a server for the prefix is already running.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # The first program of a server starts Wine's services, which inherit its
    # standard streams and outlive it: start them here, away from any pipe a
    # test runner waits on.
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
    wineserver -k >/dev/null 2>&1 || true
}
