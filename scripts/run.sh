#!/usr/bin/env bash
# Installs what is missing, builds the plug-in, installs the bundle into ~/.vst3/ and runs it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
zel_install_deps

build=${1:-$root/build}
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build" --parallel "$(nproc)" --target Dravenholt

dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Dravenholt.vst3.new"
cp -a "$build/Dravenholt.vst3" "$dest/Dravenholt.vst3.new"
rm -rf "$dest/Dravenholt.vst3"
mv "$dest/Dravenholt.vst3.new" "$dest/Dravenholt.vst3"

echo "Installed $dest/Dravenholt.vst3/Contents/x86_64-linux/Dravenholt.so"
