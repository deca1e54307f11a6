#!/bin/sh
# Runs a Windows program under Wine with the test environment: a private
# 32-bit prefix, no debug output, no Mono/Gecko prompts or crash dialogs, and
# no display, so that a message box returns at once.
: "${WINEPREFIX:=${QUORVANE_WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wineprefix}}"
WINEARCH=win32
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
