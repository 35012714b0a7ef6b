#!/usr/bin/env bash
# Set-up and the main job: installs what is missing, builds the plug-in and
# plays a mix through it headlessly. Extra arguments go to the demo; relative
# paths among them are the caller's, so the demo runs in the caller's folder.
set -euo pipefail
caller=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/install-deps.sh
bash tools/build.sh build -DCMAKE_BUILD_TYPE=Release
cd "$caller"
exec "$root/build/tools/tesmar_demo" "$@"
