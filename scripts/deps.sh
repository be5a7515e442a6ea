#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing.
# The one list of build dependencies: the run and test commands both source this file.
ZEL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  binutils lld
  zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source-data
  libx11-dev libxext-dev
  libexpat1-dev
  # xvfb-run needs xauth, which xvfb only recommends (and the install leaves recommends out).
  xvfb xauth openbox
  libfftw3-dev
  libsndfile1-dev
  libxcb1-dev libxcb-shm0-dev
  libxcb-xfixes0-dev libxcb-randr0-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev libxcb-xtest0-dev
  libpng-dev libfreetype-dev fonts-dejavu-core
  hydrogen-data freepats
)

zel_install_deps() {
  local missing=()
  local pkg
  for pkg in "${ZEL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
