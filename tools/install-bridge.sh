#!/usr/bin/env bash
# Builds the headless bridge and installs tesmar-ab-bridge for this user in
# ~/.local/bin, the first place the plug-in's bridge launch looks.
# Usage: tools/install-bridge.sh [BUILD_DIR]   (PREFIX=/usr/local installs for all users)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
prefix=${PREFIX:-$HOME/.local}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target tesmar-ab-bridge
cmake --install "$dir" --component bridge --prefix "$prefix"
echo "installed $prefix/bin/tesmar-ab-bridge"
