#!/usr/bin/env bash
# Writes product/ModuleLoadOrder.txt: the functions of the module that loading it, making the
# first instance and saving its state run, which the module's link lays out together (see
# product/CMakeLists.txt). Run after changes to what
# the start-up builds; a stale list only leaves the new functions where they are.
# Usage: scripts/module-load-order.sh [build-folder...]   (the bundle and vsthost built there)
# Give both a plain and a unity build folder: a unity build inlines and names some local
# functions differently, and the list holds the functions of every folder given.
#
# Callgrind counts only what runs inside the headless host's opening of the bundle (the loader's
# static initialisation of the module, its entry point and the factory's class listing), its
# making of instances and its saving of their state, as its --measure run does them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=("${@:-$root/build}")
out=$root/product/ModuleLoadOrder.txt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home/.config"
command -v valgrind > /dev/null || { echo "module-load-order.sh: needs valgrind (apt-get install valgrind)" >&2; exit 1; }

for i in "${!builds[@]}"; do
  HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config \
    valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no \
    --toggle-collect='_ZN3zel10CVstBundle4open*' --toggle-collect='_ZN3zel10CVstEffect6create*' \
    --toggle-collect='_ZN3zel10CVstEffect8getState*' --callgrind-out-file="$scratch/load$i.out" \
    "${builds[$i]}/tools/vsthost/vsthost" "${builds[$i]}/Dravenholt.vst3" --measure --seconds 0.1 > /dev/null \
    2> "$scratch/valgrind.log" ||
    { cat "$scratch/valgrind.log" >&2; exit 1; }
done

{
  echo "# Functions of the module run while it loads and makes and saves its first instance, for the linker's --symbol-ordering-file."
  echo "# Written by scripts/module-load-order.sh; do not edit by hand."
  # Each function once, in the order callgrind first lists it; its recursion marks dropped.
  for i in "${!builds[@]}"; do
    awk '/^ob=/ { ob = substr($0, 4) }
         /^fn=/ { if (ob ~ /\/Dravenholt\.so$/) { name = substr($0, 4); sub(/'"'"'[0-9]+$/, "", name); print name } }' \
      "$scratch/load$i.out"
  done | grep -v '^0x' | awk '!seen[$0]++'
} > "$out"
echo "$(grep -vc '^#' "$out") functions written to $out"
