#!/usr/bin/env bash
# Set-up and the main job: installs what is missing, builds the plug-in and
# plays a mix through it headlessly. Extra arguments go to the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh build -DCMAKE_BUILD_TYPE=Release
./build/tools/tesmar_demo "$@"
