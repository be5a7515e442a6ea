#!/usr/bin/env bash
# The Debian packages the project needs, each with its reason: the run command sources this file
# and installs the first list; the test command installs both. Only what is missing is installed,
# without the packages' recommendations (a minimal Debian has none of them).

# Building the plug-in and the headless host.
ZEL_PACKAGES_RUN=(
  cmake ninja-build g++ pkg-config  # the build
  binutils                          # objdump: the FFT's instruction-set checks
  lld                               # lays out the module's load-time code together; links faster
  zlib1g-dev                        # the state, preset and bank containers
  juce-modules-source-data          # the VST3 SDK, compiled from its Debian copy
  libexpat1-dev                     # the build's XML compiler
  libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-randr0-dev  # the editor's windows, surface, clipboard, screens
  libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev              # the editor's keys and layouts
  libpng-dev libfreetype-dev fonts-dejavu-core  # the build tools that draw the image sets and fonts
  libsndfile1-dev                   # WAV and FLAC files of the headless host
)

# Only the tests and benchmarks.
ZEL_PACKAGES_TEST=(
  libgtest-dev libgmock-dev         # the tests
  libbenchmark-dev libfftw3-dev     # the benchmarks, and FFTW as their reference
  libxcb-xtest0-dev                 # a user's pointer, wheel and keys in the editor tests
  xvfb xauth                        # the tests' own X server (xvfb-run needs xauth, which xvfb only recommends)
  openbox                           # the window manager of the tests that use the editor as a user does
  x11-xkb-utils                     # setxkbmap: a keyboard layout switched while the editor is open
  hydrogen-data freepats            # recorded drums and instruments for the sound tests
  timgm6mb-soundfont sonic-pi-samples  # more recorded kits, drum machines, instruments (5 and 22 MB)
  csound-soundfont avldrums.lv2-soundfont  # instruments and two recorded kits no preset was set on (4 and 25 MB)
  fluid-soundfont-gm hydrogen-drumkits  # a sound font and kits the presets' descriptions are judged on, set on none (120 and 143 MB)
  # not musescore-general-soundfont-lossless (330 MB): its guitars are judged where it is installed
  ardour                            # a desktop host's own session scripting and command-line exporter
  libgomp1                          # a library with static TLS, loaded beside the module in the load and unload cycles
)

# zel_install_deps run|test
zel_install_deps() {
  local wanted=("${ZEL_PACKAGES_RUN[@]}")
  [ "${1:-test}" = run ] || wanted+=("${ZEL_PACKAGES_TEST[@]}")
  local missing=()
  local pkg
  for pkg in "${wanted[@]}"; do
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
