#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and the headless host, installs the bundle into
# ~/.vst3/, then runs a WAV file (or a generated drum-like signal) through the installed bundle
# with one of its factory presets. The result is written next to the input. With --editor it
# opens the installed bundle's editor on the desktop ($DISPLAY) instead, until its window is closed.
#
#   scripts/run.sh [INPUT.wav] [--preset NAME] [--build DIR]
#   scripts/run.sh --editor [--build DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

input=""
preset="Tight Drums"
build="$root/build"
editor=0
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) [ $# -ge 2 ] || { echo "run.sh: --preset needs a name" >&2; exit 2; }; preset=$2; shift 2 ;;
    --editor) editor=1; shift ;;
    --build) [ $# -ge 2 ] || { echo "run.sh: --build needs a folder" >&2; exit 2; }; build=$2; shift 2 ;;
    -h|--help) sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    *) [ -z "$input" ] || { echo "run.sh: one input file only" >&2; exit 2; }; input=$1; shift ;;
  esac
done
if [ "$editor" = 1 ] && [ -n "$input" ]; then
  echo "run.sh: --editor takes no input file" >&2
  exit 2
fi
if [ "$editor" = 1 ] && [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: --editor needs a desktop (DISPLAY is not set)" >&2
  exit 1
fi
if [ -n "$input" ] && [ ! -f "$input" ]; then
  echo "run.sh: no file $input" >&2
  exit 1
fi

source "$root/scripts/deps.sh"
zel_install_deps

cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)" --target Dravenholt vsthost

dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Dravenholt.vst3.new"
cp -a "$build/Dravenholt.vst3" "$dest/Dravenholt.vst3.new"
rm -rf "$dest/Dravenholt.vst3"
mv "$dest/Dravenholt.vst3.new" "$dest/Dravenholt.vst3"
echo "Installed $dest/Dravenholt.vst3/Contents/x86_64-linux/Dravenholt.so"

if [ "$editor" = 1 ]; then
  exec "$build/tools/vsthost/vsthost" "$dest/Dravenholt.vst3" --editor
fi
# Without an input the host writes the generated signal beside the result, in the build folder.
if [ -n "$input" ]; then
  exec "$build/tools/vsthost/vsthost" "$dest/Dravenholt.vst3" "$input" --program "$preset"
fi
mkdir -p "$build/run"
exec "$build/tools/vsthost/vsthost" "$dest/Dravenholt.vst3" --program "$preset" \
  -o "$build/run/drum-test-signal-processed.wav"
