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

# One phase of the headless host under callgrind, counting inside the functions given.
collect() {
  local out=$1 build=$2
  shift 2
  local toggles=()
  for fn in "${@:3}"; do toggles+=("--toggle-collect=$fn"); done
  HOME=$scratch/home XDG_CONFIG_HOME=$scratch/home/.config \
    valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no "${toggles[@]}" \
    --callgrind-out-file="$out" "$build/tools/vsthost/vsthost" "$build/Dravenholt.vst3" "$1" $2 > /dev/null \
    2> "$scratch/valgrind.log" ||
    { cat "$scratch/valgrind.log" >&2; exit 1; }
}

# The module's functions a callgrind output lists, in the order it first lists them, without
# recursion marks.
functionsOf() {
  awk '/^ob=/ { ob = substr($0, 4) }
       /^fn=/ { if (ob ~ /\/Dravenholt\.so$/) { name = substr($0, 4); sub(/'"'"'[0-9]+$/, "", name); print name } }' "$@"
}

# Loading first, so that its functions sit together at the front and its pages bring in as few
# of the others as they can; then those of making and saving an instance.
for i in "${!builds[@]}"; do
  collect "$scratch/load$i.out" "${builds[$i]}" --list "" '_ZN3zel10CVstBundle4open*'
  collect "$scratch/instance$i.out" "${builds[$i]}" --measure "--seconds 0.1" \
    '_ZN3zel10CVstEffect6create*' '_ZN3zel10CVstEffect8getState*'
done

{
  echo "# Functions of the module run while it loads and makes and saves its first instance, for the linker's --symbol-ordering-file."
  echo "# Written by scripts/module-load-order.sh; do not edit by hand."
  # Each function once.
  for i in "${!builds[@]}"; do functionsOf "$scratch/load$i.out"; done
  for i in "${!builds[@]}"; do functionsOf "$scratch/instance$i.out"; done
} | grep -v '^0x' | awk '!seen[$0]++' > "$out"
echo "$(grep -vc '^#' "$out") functions written to $out"
