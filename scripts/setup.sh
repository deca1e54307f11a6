#!/usr/bin/env bash
# Installs every Debian package that building and testing need (MinGW and
# 32-bit Wine included) and the npm packages of the browser tests. Safe to run
# again: it installs only what is missing.
#   scripts/setup.sh          everything
#   scripts/setup.sh linux    only what building the Linux host needs
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

linux_only=false
[ "${1:-}" = "linux" ] && linux_only=true

# building and the Linux tests; signed updates (libcrypto's headers, the
# openssl command that reads the key and signs)
packages=(cmake ninja-build g++ binutils googletest nlohmann-json3-dev libssl-dev openssl)
if ! $linux_only; then
    packages+=(
        # the Windows build, and running it under Wine
        g++-mingw-w64-i686 wine wine32:i386 wine64
        # fuzzing, benchmarks
        clang libclang-rt-14-dev valgrind
        # real browsers, in a network namespace of their own
        chromium firefox-esr iproute2 util-linux
        # signing the Windows host of a release; its per-machine package
        # (wixl and msibuild), whose summary times faketime fixes; checking
        # its Debian package
        osslsigncode wixl msitools faketime lintian
    )
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

# Node.js may come from elsewhere with its own npm; Debian's only when absent.
if ! $linux_only; then
    command -v node >/dev/null 2>&1 || missing+=(nodejs)
    command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    if ! $linux_only && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# The browser tests drive Chromium with playwright-core; no browser download.
if ! $linux_only && [ -f "$root/tests/e2e/package.json" ] &&
   [ ! -d "$root/tests/e2e/node_modules/playwright-core" ]; then
    echo "setup: installing the browser tests' npm packages"
    (cd "$root/tests/e2e" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
echo "setup: ready"
