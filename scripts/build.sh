#!/usr/bin/env bash
# Configures and builds the given presets (default: linux and windows).
#   scripts/build.sh [linux|linux-asan|windows]...
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(linux windows)
for preset in "${presets[@]}"; do
    echo "build: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset"
done
