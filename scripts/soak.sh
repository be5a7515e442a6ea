#!/usr/bin/env bash
# Random use of the editor with the sound playing, for minutes: each run plays one seed in the
# suite's soak (tests/UI/VST/ProductEditorSoakTest.cpp) on its own private Xvfb and openbox, with
# a private HOME and XDG_CONFIG_HOME, and tells whether the process lived, the actions it reached
# and its resident memory. A run that dies leaves its log (and a core file where the system
# writes them) in the output folder.
# Usage: scripts/soak.sh [build-folder [seconds [runs [seed...]]]]
#   defaults: build, 600 seconds, 1 run, seed 1; runs of one seed and the seeds go side by side.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-600}
runs=${3:-1}
shift $(( $# > 3 ? 3 : $# ))
seeds=("$@")
(( ${#seeds[@]} > 0 )) || seeds=(1)
binary=$build/tests/UI/VST/test_ui_vst_soak
[[ -x $binary ]] || { echo "soak: no $binary (ninja -C $build test_ui_vst_soak)" >&2; exit 2; }
out=${ZEL_SOAK_OUT:-$(mktemp -d /tmp/zel-soak.XXXXXX)}
mkdir -p "$out"
ulimit -c unlimited 2> /dev/null || true

pids=()
names=()
for seed in "${seeds[@]}"; do
  for (( run = 1; run <= runs; ++run )); do
    name=seed$seed-run$run
    mkdir -p "$out/$name/home/.config"
    (
      cd "$out/$name" || exit 2
      # A session of its own, so that the X server and window manager of a run that died go with it.
      HOME=$out/$name/home XDG_CONFIG_HOME=$out/$name/home/.config ZEL_SOAK_SEEDS=$seed ZEL_SOAK_SECONDS=$seconds \
        setsid "$binary" > log 2>&1 &
      run=$!
      wait $run
      echo $? > status
      kill -- -$run 2> /dev/null
    ) &
    pids+=($!)
    names+=("$name")
  done
done
wait "${pids[@]}"

alive=0
for name in "${names[@]}"; do
  status=$(cat "$out/$name/status" 2> /dev/null || echo '?')
  reached=$(grep -o 'action [0-9]*:\|alive after [0-9]* actions' "$out/$name/log" | tail -1 | grep -o '[0-9][0-9]*')
  resident=$(grep -o 'resident [0-9.]* MB at the start, [0-9.]* MB at the end, [0-9.]* MB at most' "$out/$name/log" | tail -1)
  if [[ $status == 0 ]]; then
    alive=$(( alive + 1 ))
    echo "soak  $name: alive, $reached actions, $resident"
  else
    echo "soak  $name: died or failed (status $status) at action ${reached:-none}; last lines:"
    tail -5 "$out/$name/log" | sed 's/^/      /'
  fi
done
echo "soak  $alive of ${#names[@]} runs alive after $seconds s; logs in $out"
(( alive == ${#names[@]} ))
