#!/usr/bin/env bash
# Regenerates the editor's reference pictures (tests/editor/reference/*.png)
# after an intended change of the look: builds the editor tests, renders every
# picture scene into the repository, then renders them again in a second run
# that must match what the first wrote. Look at every changed picture before
# committing it (git status tests/editor/reference).
#   tools/update-reference-pictures.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
bash tools/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release
scenes='EditorPictures.*:LookAndFeel.*'
export TESMAR_AB_BRIDGE_FILE="$PWD/$dir/tests/no-real-bridge-file.shm"
# An open popup list needs a display to place it: that scene runs on a virtual one.
x11=(xvfb-run -a -s "-screen 0 1280x1024x24")
x11scenes='EditorPicturesOnX11.*'
(cd "$dir/tests" && TESMAR_UPDATE_REFERENCE_PICTURES=1 ./test_editor --gtest_filter="$scenes")
(cd "$dir/tests" && TESMAR_UPDATE_REFERENCE_PICTURES=1 TESMAR_X11_TESTS=1 "${x11[@]}" ./test_editor --gtest_filter="$x11scenes")
(cd "$dir/tests" && ./test_editor --gtest_filter="$scenes")
(cd "$dir/tests" && TESMAR_X11_TESTS=1 "${x11[@]}" ./test_editor --gtest_filter="$x11scenes")
git status --short tests/editor/reference
