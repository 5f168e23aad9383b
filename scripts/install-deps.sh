#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need,
# for the x86-64 and the 32-bit x86 build. Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

native=(
  build-essential cmake pkg-config git ninja-build
  juce-modules-source juce-tools fst-dev libeigen3-dev libfftw3-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev zlib1g-dev libpng-dev libjpeg-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth imagemagick valgrind libxtst6
  fonts-liberation fonts-urw-base35
  clang libclang-rt-14-dev clang-format-14
  libzita-convolver-dev lsp-plugins-vst
  g++-multilib
)
i386=(
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev zlib1g-dev libpng-dev libjpeg-dev libfftw3-dev
  libc6-dbg libxtst6
)

missing=()
for p in "${native[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
for p in "${i386[@]}"; do
  dpkg-query -W -f='${Status}' "$p:i386" 2>/dev/null | grep -q "install ok installed" || missing+=("$p:i386")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "All build dependencies are installed."
