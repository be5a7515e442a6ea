#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests through CTest.
# Usage: scripts/test.sh [build-folder [ctest arguments...]]
#   ZEL_SANITIZE=address|thread for a sanitizer build; e.g. `scripts/test.sh build -LE large`
#   ZEL_BUILD_ONLY=1 builds what the tests need and runs none of them.
#   leaves out the tests labelled large. With `-L <label>` only the binaries of that label's
#   tests are built (the target zel_tests_<label>); otherwise everything is.
# Each phase prints `ci-phase <pass>-<phase> <wall>s cpu <cpu>s`, cpu being the user and
# system time of the phase's processes: the wall time a machine of n free cores needs is about
# the larger of cpu / n and the longest serial step. The pass is the build folder's name, or
# ZEL_PASS when set (two passes over one folder keep their lines apart).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/deps.sh"
zel_install_deps test

build=${1:-$root/build}
shift $(( $# > 0 ? 1 : 0 ))
jobs=$(nproc)
pass=${ZEL_PASS:-$(basename "$build")}

# User + system seconds (hundredths) of this shell's finished children, grandchildren included.
zel_children_cpu() {
  local stat fields
  stat=$(< "/proc/$$/stat")
  read -r -a fields <<< "${stat##*) }"
  # After the command name: field 3 is the state, so cutime and cstime (16 and 17) sit at 13 and 14.
  echo $(( (fields[13] + fields[14]) * 100 / $(getconf CLK_TCK) ))
}

zel_phase() {
  local name=$1 start=$SECONDS cpu status=0
  shift
  cpu=$(zel_children_cpu)
  "$@" || status=$?
  cpu=$(( $(zel_children_cpu) - cpu ))
  printf 'ci-phase %s-%s %ds cpu %d.%02ds\n' "$pass" "$name" $(( SECONDS - start )) $(( cpu / 100 )) $(( cpu % 100 ))
  return "$status"
}

# Timings under a sanitizer mean nothing, so its builds leave the benchmarks out.
bench=ON
[[ -n ${ZEL_SANITIZE:-} ]] && bench=OFF
zel_phase configure cmake -S "$root" -B "$build" -G Ninja -DZEL_SANITIZE="${ZEL_SANITIZE:-}" -DZEL_BUILD_TESTS=ON -DZEL_BUILD_BENCH="$bench"

targets=()
args=("$@")
for (( i = 0; i + 1 < ${#args[@]}; ++i )); do
  if [[ ${args[i]} == -L || ${args[i]} == --label-regex ]] &&
     ninja -C "$build" -t query "zel_tests_${args[i + 1]}" > /dev/null 2>&1; then
    targets=(--target "zel_tests_${args[i + 1]}")
  fi
done
zel_phase build cmake --build "$build" --parallel "$jobs" "${targets[@]}"
[[ -n ${ZEL_BUILD_ONLY:-} ]] && exit 0
zel_phase tests ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 1500 "$@"
