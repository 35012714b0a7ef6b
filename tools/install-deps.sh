#!/usr/bin/env bash
# Installs the Debian packages the build and the tests use, only those missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache patch
  juce-modules-source libcurl4-openssl-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libx11-dev libxtst-dev libpulse-dev
  libavformat-dev libavcodec-dev libavutil-dev ffmpeg
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  fonts-dejavu-core xvfb xauth pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber dbus
  libglib2.0-dev dbus-daemon locales
  nlohmann-json3-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
